/*
 * Converts values between the two JSON flavours and YAML, reads YAML scalars into typed values,
 * and defines the generic JSON and YAML encode and decode entry points. Text is checked before
 * parsing: JSON for nesting depth in WithinJsonDepth, YAML against CheckYamlBudget. The parsed
 * tree is then handed to DecodeJsonValue or DecodeYamlValue, which fill a default-constructed
 * record. YamlIsNull, YamlInteger and YamlBool set the scalar rules, and YamlToAny applies them to
 * untyped values. The templates are instantiated at the end for each record type.
 */
#include "sdk/models/codec.hpp"

#include <sstream>

#include "base/strings.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/models/yaml_budget.hpp"

namespace tavro::sdk {
namespace codec {

namespace {

// The same value in the other flavour of JSON (key order kept or sorted).
template <typename To, typename From>
To ConvertJson(const From& v) {
  // Recurses once per nesting level. Any kind not listed, null included, becomes null, and object
  // keys follow To's own key order.
  switch (v.type()) {
    case From::value_t::object: {
      To obj = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) obj[it.key()] = ConvertJson<To>(it.value());
      return obj;
    }
    case From::value_t::array: {
      To arr = To::array();
      for (const auto& item : v) arr.push_back(ConvertJson<To>(item));
      return arr;
    }
    case From::value_t::string:
      return v.template get<std::string>();
    case From::value_t::boolean:
      return v.template get<bool>();
    case From::value_t::number_integer:
      return v.template get<std::int64_t>();
    case From::value_t::number_unsigned:
      return v.template get<std::uint64_t>();
    case From::value_t::number_float:
      return v.template get<double>();
    default:
      return nullptr;
  }
}

}  // namespace

OrderedJson ToOrdered(const AnyValue& v) { return ConvertJson<OrderedJson>(v); }
AnyValue FromOrdered(const OrderedJson& v) { return ConvertJson<AnyValue>(v); }

// All three number kinds read as "number", so integers and floats are not told apart here.
const char* JsonTypeName(const OrderedJson& j) {
  switch (j.type()) {
    case OrderedJson::value_t::object: return "object";
    case OrderedJson::value_t::array: return "array";
    case OrderedJson::value_t::string: return "string";
    case OrderedJson::value_t::boolean: return "bool";
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float: return "number";
    default: return "null";
  }
}

YamlValue AnyToYaml(const AnyValue& v) {
  switch (v.type()) {
    case AnyValue::value_t::object: {
      YamlValue map = YamlValue::Map();
      for (auto it = v.begin(); it != v.end(); ++it) map.Add(it.key(), AnyToYaml(it.value()));
      // Sorted so the mapping is written in the same order whatever order the keys were added in.
      map.SortEntries();
      return map;
    }
    case AnyValue::value_t::array: {
      YamlValue seq = YamlValue::Seq();
      for (const auto& item : v) seq.Append(AnyToYaml(item));
      return seq;
    }
    case AnyValue::value_t::string:
      return YamlValue::String(v.get<std::string>());
    case AnyValue::value_t::null:
      return YamlValue::Literal("null");
    default:
      // Booleans and numbers are written as literals in their JSON text, e.g. true or 1.5.
      return YamlValue::Literal(v.dump());
  }
}

// yaml-cpp counts lines from 0; this gives the 1-based number used in the error texts.
int YamlLine(const YAML::Node& node) { return node.Mark().line + 1; }

bool YamlIsNull(const YAML::Node& node) {
  // A node that is not there, such as an absent key, counts as null.
  if (!node.IsDefined() || node.IsNull()) return true;
  // A quoted "null" is a string; only plain null words are null.
  if (node.IsScalar() && node.Tag() != "!") {
    const std::string& s = node.Scalar();
    return s == "~" || s == "null" || s == "Null" || s == "NULL";
  }
  return false;
}

base::Error YamlTypeError(const YAML::Node& node, const std::string& path, const char* want) {
  std::string got = node.IsMap() ? "mapping" : node.IsSequence() ? "sequence" : "\"" + node.Scalar() + "\"";
  return base::Errorf("yaml: line {}: cannot decode {} into field \"{}\" (expected {})", YamlLine(node), got,
                      path, want);
}

base::Result<long long> YamlInteger(const YAML::Node& node, const std::string& path, long long min,
                                    long long max) {
  // Quoted scalars are strings, never integers. Underscores are then dropped anywhere, so "1_000"
  // reads as 1000.
  if (!node.IsScalar() || node.Tag() == "!") return base::Fail(YamlTypeError(node, path, "an integer"));
  std::string text;
  for (char c : node.Scalar()) {
    if (c != '_') text += c;
  }
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A prefix needs a digit after it: "0x1F" is 31 and "0o17" is 15. "0x" alone stays decimal and
  // fails on the x, and "010" is decimal 10.
  int radix = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    radix = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
    radix = 8;
    digits.remove_prefix(2);
  }
  unsigned long long magnitude = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= radix) {
      ok = false;
      break;
    }
    // The check runs before multiplying, so magnitude never wraps: it fails exactly when
    // magnitude*radix+d would pass the largest unsigned long long.
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(radix)) {
      return base::Failf("yaml: line {}: value {} for field \"{}\" is out of range", YamlLine(node), node.Scalar(), path);
    }
    magnitude = magnitude * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  if (!ok) return base::Fail(YamlTypeError(node, path, "an integer"));
  // A negative magnitude may reach one past -(min+1), so the full range is covered without
  // overflow: with min = LLONG_MIN the bound is 2^63.
  const bool fits = negative ? magnitude <= static_cast<unsigned long long>(-(min + 1)) + 1
                             : magnitude <= static_cast<unsigned long long>(max);
  if (!fits) {
    return base::Failf("yaml: line {}: value {} for field \"{}\" is out of range", YamlLine(node), node.Scalar(), path);
  }
  // 0 - magnitude wraps in unsigned arithmetic and converts back, so a magnitude of 2^63 gives
  // LLONG_MIN.
  return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

base::Result<bool> YamlBool(const YAML::Node& node, const std::string& path) {
  if (node.IsScalar()) {
    // Only these spellings count; "y", "1" or "tRue" fail with a type error, as does any mapping
    // or sequence.
    static constexpr std::string_view kTrue[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"};
    static constexpr std::string_view kFalse[] = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};
    const std::string& s = node.Scalar();
    for (auto w : kTrue) {
      if (s == w) return true;
    }
    for (auto w : kFalse) {
      if (s == w) return false;
    }
  }
  return base::Fail(YamlTypeError(node, path, "a boolean"));
}

base::Result<AnyValue> YamlToAny(const YAML::Node& node) {
  if (YamlIsNull(node)) return AnyValue(nullptr);
  if (node.IsMap()) {
    AnyValue obj = AnyValue::object();
    for (auto it = node.begin(); it != node.end(); ++it) {
      auto v = YamlToAny(it->second);
      if (!v) return v;
      // Keys are taken by their scalar text; a key seen twice keeps the later value.
      obj[it->first.Scalar()] = std::move(*v);
    }
    return obj;
  }
  if (node.IsSequence()) {
    AnyValue arr = AnyValue::array();
    for (const auto& child : node) {
      auto v = YamlToAny(child);
      if (!v) return v;
      arr.push_back(std::move(*v));
    }
    return arr;
  }
  const std::string& s = node.Scalar();
  if (node.Tag() == "!") return AnyValue(s);  // quoted: always a string
  // Untyped values take only true/false words as booleans; yes, no, on and off stay strings here.
  if (auto b = YamlBool(node, ""); b && (s == "true" || s == "True" || s == "TRUE" || s == "false" ||
                                         s == "False" || s == "FALSE")) {
    return AnyValue(*b);
  }
  // Any integer failure, out of range included, falls through: "99999999999999999999" is then read
  // as the double 1e20.
  if (auto n = YamlInteger(node, "", std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max())) {
    return AnyValue(*n);
  }
  // Floats in the plain decimal form.
  if (!s.empty() && s.find_first_not_of("+-.0123456789eE") == std::string::npos &&
      s.find_first_of("0123456789") != std::string::npos) {
    try {
      std::size_t used = 0;
      // stod must use the whole text: "1.2.3" stops after "1.2" and stays a string, and "1e999"
      // throws out of range and also stays a string.
      const double d = std::stod(s, &used);
      if (used == s.size()) return AnyValue(d);
    } catch (const std::exception&) {
    }
  }
  return AnyValue(s);
}

}  // namespace codec

namespace {

template <typename T>
base::Result<T> DecodeFromOrdered(const nlohmann::ordered_json& value) {
  // Decoding fills a value-initialized T from the root, whose field path is empty.
  T out{};
  if (auto r = codec::DecodeJsonValue(value, out, ""); !r) return base::Fail(r.error());
  return out;
}

template <typename T>
base::Result<T> DecodeFromYamlText(std::string_view text) {
  // The budget is checked on the raw text before yaml-cpp builds any nodes.
  if (auto within = CheckYamlBudget(text); !within) return base::Fail(within.error());
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return base::Failf("yaml: {}", e.what());
  }
  T out{};
  // An empty document or a bare null yields a default-constructed record, not an error.
  if (codec::YamlIsNull(root)) return out;
  // Decoding the tree may throw yaml-cpp exceptions as well; these become the same "yaml: " error.
  try {
    if (auto r = codec::DecodeYamlValue(root, out, ""); !r) return base::Fail(r.error());
  } catch (const YAML::Exception& e) {
    return base::Failf("yaml: {}", e.what());
  }
  return out;
}

// The readers of parsed values recurse once per level; the parser itself would not stop
// a server's answer of a million nested brackets.
constexpr int kMaxJsonDepth = 512;

// False when the value (the first one, for kFirstValue) nests deeper than kMaxJsonDepth.
// Anything malformed is left for the parser to report.
bool WithinJsonDepth(std::string_view text, JsonInput input) {
  // Counts brackets outside strings. A backslash skips the next character, so an escaped quote
  // does not end the string. Depth may go negative on stray closers; the parser reports that.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      // For kFirstValue the scan ends when the first value closes, so in "{} [[[[" the brackets
      // after "}" are never counted; kWhole counts the whole text.
      if (--depth <= 0 && input == JsonInput::kFirstValue) return true;
    } else if (depth == 0 && input == JsonInput::kFirstValue && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return true;  // the first value is a plain one
    }
  }
  return true;
}

}  // namespace

base::Result<nlohmann::ordered_json> ParseJSON(std::string_view text, JsonInput input) {
  if (!WithinJsonDepth(text, input)) {
    return base::Failf("invalid JSON: nested deeper than {} levels", kMaxJsonDepth);
  }
  try {
    // parse takes exactly one value and rejects trailing text, while reading with >> takes the
    // first value and leaves the rest unread.
    if (input == JsonInput::kWhole) return nlohmann::ordered_json::parse(text);
    std::istringstream in{std::string(text)};
    nlohmann::ordered_json value;
    in >> value;
    return value;
  } catch (const nlohmann::json::exception& e) {
    // nlohmann's texts start with "[json.exception.parse_error.101] "; keep the reason.
    std::string what = e.what();
    if (const auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return base::Failf("invalid JSON: {}", what);
  }
}

template <typename T>
std::string EncodeJSON(const T& record) {
  if constexpr (codec::IsVector<T>::value) {
    // A whole document that is a list is written as a list, even an empty one.
    auto arr = nlohmann::ordered_json::array();
    for (const auto& item : record) arr.push_back(codec::EncodeJsonValue(item));
    return arr.dump();
  } else {
    return codec::EncodeJsonValue(record).dump();
  }
}

template <typename T>
std::string EncodeJSONIndented(const T& record) {
  // The same value as EncodeJSON, written with two-space indentation.
  return codec::EncodeJsonValue(record).dump(2);
}

template <typename T>
nlohmann::ordered_json EncodeJSONValue(const T& record) {
  return codec::EncodeJsonValue(record);
}

template <typename T>
base::Result<T> DecodeJSONValue(const nlohmann::ordered_json& value) {
  return DecodeFromOrdered<T>(value);
}

template <typename T>
base::Result<T> DecodeJSON(std::string_view text, JsonInput input) {
  auto parsed = ParseJSON(text, input);
  if (!parsed) return base::Fail(parsed.error());
  return DecodeFromOrdered<T>(*parsed);
}

std::string EncodeYAML(const TavroConfig& config) { return EmitYaml(codec::EncodeYamlValue(config)); }
std::string EncodeYAML(const SimConfigDataset& dataset) { return EmitYaml(codec::EncodeYamlValue(dataset)); }

// Both YAML decoders go through the budget check, parse and default-on-null rules of
// DecodeFromYamlText.
base::Result<TavroConfig> DecodeTavroConfigYAML(std::string_view text) {
  return DecodeFromYamlText<TavroConfig>(text);
}
base::Result<SimConfigDataset> DecodeDatasetYAML(std::string_view text) {
  return DecodeFromYamlText<SimConfigDataset>(text);
}

// The record types (and lists of them) that travel as JSON.
#define TAVRO_JSON_RECORD(T)                                                               \
  template std::string EncodeJSON<T>(const T&);                                            \
  template std::string EncodeJSONIndented<T>(const T&);                                    \
  template nlohmann::ordered_json EncodeJSONValue<T>(const T&);                            \
  template base::Result<T> DecodeJSON<T>(std::string_view, JsonInput);                     \
  template base::Result<T> DecodeJSONValue<T>(const nlohmann::ordered_json&);              \
  template std::string EncodeJSON<std::vector<T>>(const std::vector<T>&);                  \
  template base::Result<std::vector<T>> DecodeJSON<std::vector<T>>(std::string_view, JsonInput); \
  template base::Result<std::vector<T>> DecodeJSONValue<std::vector<T>>(const nlohmann::ordered_json&);

// Each line instantiates the encoders and decoders for one record type and for std::vector of it.
// EncodeJSONIndented and EncodeJSONValue are instantiated only for the type itself.
TAVRO_JSON_RECORD(TavroConfig)
TAVRO_JSON_RECORD(SimConfigDataset)
TAVRO_JSON_RECORD(SimConfigCompute)
TAVRO_JSON_RECORD(SimConfigMetadata)
TAVRO_JSON_RECORD(SimConfigService)
TAVRO_JSON_RECORD(SimConfigListener)
TAVRO_JSON_RECORD(Variable)
TAVRO_JSON_RECORD(Sandbox)
TAVRO_JSON_RECORD(SimulatorListItem)
TAVRO_JSON_RECORD(SimulatorVersion)
TAVRO_JSON_RECORD(CreateSnapshotRequest)
TAVRO_JSON_RECORD(CreateSnapshotResponse)
TAVRO_JSON_RECORD(StartWorkerRequest)
TAVRO_JSON_RECORD(StartWorkerResponse)
TAVRO_JSON_RECORD(GiteaCredentials)
TAVRO_JSON_RECORD(GiteaSimulator)
TAVRO_JSON_RECORD(GiteaRepository)

#undef TAVRO_JSON_RECORD

}  // namespace tavro::sdk
