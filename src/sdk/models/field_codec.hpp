/*
 * Generic JSON and YAML encoders and decoders for records, driven by each record's VisitFields
 * list, which calls a visitor once per field with its key, a reference to the member and its
 * FieldRule. Encoding recurses through EncodeJsonValue or EncodeYamlValue, which choose a branch
 * at compile time by field type: AnyValue, record, optional, vector, string-keyed map, string,
 * bool or integer. The encoder visitors skip a field only when its rule is Omit::kEmpty and
 * IsEmptyValue holds. Decoding checks each node's kind, recurses with a path such as
 * metadata.variables[0].name for messages, and stops at the first error, which the decoder visitor
 * keeps in status(). Decoders ignore FieldRule, never look at keys missing from the field list,
 * and leave a field unchanged when its key is absent.
 */
#pragma once

// Encoders and decoders that walk a record's field list (VisitFields). Include this
// only where a record type is encoded or decoded; users of records need records.hpp.

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "sdk/models/records.hpp"
#include "sdk/models/yaml_writer.hpp"

namespace tavro::sdk::codec {

using OrderedJson = nlohmann::ordered_json;

// Lets kIsRecord ask whether a type has a field list.
struct ProbeVisitor {
  // Never called; only its signature matters, so VisitFields(p, t) compiles exactly when an
  // overload accepts T.
  template <typename F>
  void operator()(const char*, F&, FieldRule) {}
};

// Each dispatcher below tests AnyValue before this, so here it separates records from the leaf
// types.
template <typename T>
inline constexpr bool kIsRecord = requires(ProbeVisitor& p, T& t) { VisitFields(p, t); };

// Only std::map with std::string keys counts as a map; other containers fall through to the leaf
// branches.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// bool is tested before the integral check because bool is integral. An optional<bool> holding
// false is not empty, so a set truncate_tables: false is still written.
template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<T>) {
    return v == 0;
  } else if constexpr (IsOptional<T>::value) {
    // An unset optional is empty; a set one only when it holds an empty collection.
    if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else {
    // AnyValue also lands here, so a free-form value is never omitted, even when it holds null.
    return false;  // records are never empty
  }
}

// ---- JSON ----

OrderedJson ToOrdered(const AnyValue& v);
AnyValue FromOrdered(const OrderedJson& v);

// Declared ahead because JsonEncoder calls it for every nested field.
template <typename T>
OrderedJson EncodeJsonValue(const T& v);

// Writes kept fields into out_ in field-list order, which ordered_json preserves in the output.
class JsonEncoder {
 public:
  explicit JsonEncoder(OrderedJson& out) : out_(out) {}
  template <typename F>
  void operator()(const char* key, const F& field, FieldRule rule) {
    // Example: SimConfigMetadata's description "" is dropped, while its name "" (kAlways) is
    // written as "".
    if (rule.json == Omit::kEmpty && IsEmptyValue(field)) return;
    out_[key] = EncodeJsonValue(field);
  }

 private:
  OrderedJson& out_;
};

template <typename T>
OrderedJson EncodeJsonValue(const T& v) {
  if constexpr (std::is_same_v<T, AnyValue>) {
    return ToOrdered(v);
  } else if constexpr (kIsRecord<T>) {
    OrderedJson obj = OrderedJson::object();
    JsonEncoder enc(obj);
    VisitFields(enc, v);
    return obj;
  } else if constexpr (IsOptional<T>::value) {
    // A set optional holding an empty vector also ends up as null through the vector branch.
    return v ? EncodeJsonValue(*v) : OrderedJson(nullptr);
  } else if constexpr (IsVector<T>::value) {
    // A list without entries is written as null, as an absent one would be.
    if (v.empty()) return OrderedJson(nullptr);
    // Items keep their order, and each one goes through the same dispatch.
    OrderedJson arr = OrderedJson::array();
    for (const auto& item : v) arr.push_back(EncodeJsonValue(item));
    return arr;
  } else if constexpr (IsMap<T>::value) {
    OrderedJson obj = OrderedJson::object();  // std::map iterates in byte order of keys
    for (const auto& [k, item] : v) obj[k] = EncodeJsonValue(item);
    return obj;
  } else {
    // Strings, bools and integers go straight into ordered_json.
    return OrderedJson(v);
  }
}

const char* JsonTypeName(const OrderedJson& j);

template <typename T>
base::Result<void> DecodeJsonValue(const OrderedJson& j, T& out, const std::string& path);

// Looks up each field's key in obj_. The child path is the bare key at top level, otherwise
// parent.key.
class JsonDecoder {
 public:
  JsonDecoder(const OrderedJson& obj, std::string path) : obj_(obj), path_(std::move(path)) {}
  template <typename F>
  void operator()(const char* key, F& field, FieldRule) {
    // Once a field has failed, later fields are skipped, so status_ keeps the first error.
    if (!status_) return;
    auto it = obj_.find(key);
    if (it == obj_.end()) return;
    status_ = DecodeJsonValue(*it, field, path_.empty() ? std::string(key) : path_ + "." + key);
  }
  base::Result<void> status() const { return status_; }

 private:
  // A reference, so the decoder must not outlive the object it reads.
  const OrderedJson& obj_;
  std::string path_;
  // Starts as success, the same value that return {} gives.
  base::Result<void> status_;
};

inline base::Error JsonTypeError(const OrderedJson& j, const std::string& path, const char* want) {
  return base::Errorf("json: cannot decode {} into field \"{}\" of type {}", JsonTypeName(j), path, want);
}

// Decodes in place. On error, a record keeps the fields already set and a map keeps the entries
// already merged.
template <typename T>
base::Result<void> DecodeJsonValue(const OrderedJson& j, T& out, const std::string& path) {
  if constexpr (std::is_same_v<T, AnyValue>) {
    out = FromOrdered(j);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    // A value is decoded into a fresh value_type, so a set optional is replaced rather than merged
    // into.
    if (j.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    if (auto r = DecodeJsonValue(j, v, path); !r) return r;
    out = std::move(v);
    return {};
  } else if (j.is_null()) {
    return {};  // null leaves a plain field as it was
  } else if constexpr (kIsRecord<T>) {
    if (!j.is_object()) return base::Fail(JsonTypeError(j, path, "object"));
    JsonDecoder dec(j, path);
    VisitFields(dec, out);
    return dec.status();
  } else if constexpr (IsVector<T>::value) {
    // The items are built aside, so a failing item leaves out unchanged; on success the whole
    // vector is replaced.
    if (!j.is_array()) return base::Fail(JsonTypeError(j, path, "array"));
    T items;
    for (std::size_t i = 0; i < j.size(); ++i) {
      typename T::value_type item{};
      if (auto r = DecodeJsonValue(j[i], item, path + "[" + std::to_string(i) + "]"); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (IsMap<T>::value) {
    // Merges: an existing entry is copied in first, so {"dev":{"compute":{"cpus":2}}} updates only
    // cpus and keeps dev's other fields and any other map keys.
    if (!j.is_object()) return base::Fail(JsonTypeError(j, path, "object"));
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type item{};
      auto existing = out.find(it.key());
      if (existing != out.end()) item = existing->second;
      if (auto r = DecodeJsonValue(it.value(), item, path + "." + it.key()); !r) return r;
      out[it.key()] = std::move(item);
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return base::Fail(JsonTypeError(j, path, "string"));
    out = j.template get<std::string>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return base::Fail(JsonTypeError(j, path, "bool"));
    out = j.template get<bool>();
    return {};
  } else {
    static_assert(std::is_integral_v<T>);
    // Only int32_t and int64_t fields exist in the records, so this names one of those two.
    const char* want = sizeof(T) == 4 ? "int32" : "int64";
    if (j.is_number_integer()) {
      // Non-negative integers can be held unsigned. Comparing as uint64 also catches values above
      // INT64_MAX; for example, 3000000000 into int32_t fails.
      if (j.is_number_unsigned()) {
        const auto u = j.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return base::Failf("json: number {} for field \"{}\" is out of range for {}", u, path, want);
        }
        out = static_cast<T>(u);
        return {};
      }
      // For example, -3000000000 is out of range for int32_t, while -1 is accepted.
      const auto s = j.template get<std::int64_t>();
      if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
        return base::Failf("json: number {} for field \"{}\" is out of range for {}", s, path, want);
      }
      out = static_cast<T>(s);
      return {};
    }
    // 1.5 is refused, and so is 2.0 because it is parsed as a float.
    if (j.is_number_float()) {
      return base::Failf("json: number {} for field \"{}\" is not an integer ({})", j.dump(), path, want);
    }
    // A quoted "5" is refused with a type error.
    return base::Fail(JsonTypeError(j, path, want));
  }
}

// ---- YAML ----

YamlValue AnyToYaml(const AnyValue& v);
// Unlike FromOrdered, converting a YAML node can fail.
base::Result<AnyValue> YamlToAny(const YAML::Node& node);

template <typename T>
YamlValue EncodeYamlValue(const T& v);

// Adds kept fields to out_ in field-list order.
class YamlEncoder {
 public:
  explicit YamlEncoder(YamlValue& out) : out_(out) {}
  template <typename F>
  void operator()(const char* key, const F& field, FieldRule rule) {
    // The YAML rule is separate: services left unset or empty is omitted here, but is written as
    // null or {} in JSON.
    if (rule.yaml == Omit::kEmpty && IsEmptyValue(field)) return;
    out_.Add(key, EncodeYamlValue(field));
  }

 private:
  YamlValue& out_;
};

template <typename T>
YamlValue EncodeYamlValue(const T& v) {
  if constexpr (std::is_same_v<T, AnyValue>) {
    return AnyToYaml(v);
  } else if constexpr (kIsRecord<T>) {
    YamlValue map = YamlValue::Map();
    YamlEncoder enc(map);
    VisitFields(enc, v);
    return map;
  } else if constexpr (IsOptional<T>::value) {
    // An unset optional kept by its rule is written as the literal null.
    return v ? EncodeYamlValue(*v) : YamlValue::Literal("null");
  } else if constexpr (IsVector<T>::value) {
    // Unlike JSON, an empty vector is written as an empty sequence, not null.
    YamlValue seq = YamlValue::Seq();
    for (const auto& item : v) seq.Append(EncodeYamlValue(item));
    return seq;
  } else if constexpr (IsMap<T>::value) {
    YamlValue map = YamlValue::Map();
    for (const auto& [k, item] : v) map.Add(k, EncodeYamlValue(item));
    map.SortEntries();
    return map;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return YamlValue::String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return YamlValue::Literal(v ? "true" : "false");
  } else {
    // For example, 8080 becomes the literal 8080.
    return YamlValue::Literal(std::to_string(v));
  }
}

// Line number (1-based) of a node, for messages.
int YamlLine(const YAML::Node& node);
bool YamlIsNull(const YAML::Node& node);
base::Result<long long> YamlInteger(const YAML::Node& node, const std::string& path, long long min, long long max);
base::Result<bool> YamlBool(const YAML::Node& node, const std::string& path);
base::Error YamlTypeError(const YAML::Node& node, const std::string& path, const char* want);

template <typename T>
base::Result<void> DecodeYamlValue(const YAML::Node& node, T& out, const std::string& path);

// Scans the mapping once per field and compares only scalar keys. The first match is used, so a
// key repeated in the mapping takes its first value.
class YamlDecoder {
 public:
  YamlDecoder(const YAML::Node& map, std::string path) : map_(map), path_(std::move(path)) {}
  template <typename F>
  void operator()(const char* key, F& field, FieldRule) {
    if (!status_) return;
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (it->first.IsScalar() && it->first.Scalar() == key) {
        status_ = DecodeYamlValue(it->second, field, path_.empty() ? std::string(key) : path_ + "." + key);
        return;
      }
    }
  }
  base::Result<void> status() const { return status_; }

 private:
  // A reference, so the decoder must not outlive the node it reads.
  const YAML::Node& map_;
  std::string path_;
  base::Result<void> status_;
};

template <typename T>
base::Result<void> DecodeYamlValue(const YAML::Node& node, T& out, const std::string& path) {
  if constexpr (std::is_same_v<T, AnyValue>) {
    auto v = YamlToAny(node);
    if (!v) return base::Fail(v.error());
    out = std::move(*v);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (YamlIsNull(node)) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    if (auto r = DecodeYamlValue(node, v, path); !r) return r;
    out = std::move(v);
    return {};
  } else if (YamlIsNull(node)) {
    return {};
  } else if constexpr (kIsRecord<T>) {
    // For example, a scalar where a record is expected is an error naming the path and "mapping".
    if (!node.IsMap()) return base::Fail(YamlTypeError(node, path, "mapping"));
    YamlDecoder dec(node, path);
    VisitFields(dec, out);
    return dec.status();
  } else if constexpr (IsVector<T>::value) {
    // The whole vector is replaced only after every item decodes.
    if (!node.IsSequence()) return base::Fail(YamlTypeError(node, path, "sequence"));
    T items;
    std::size_t i = 0;
    for (const auto& child : node) {
      typename T::value_type item{};
      if (auto r = DecodeYamlValue(child, item, path + "[" + std::to_string(i++) + "]"); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (IsMap<T>::value) {
    if (!node.IsMap()) return base::Fail(YamlTypeError(node, path, "mapping"));
    for (auto it = node.begin(); it != node.end(); ++it) {
      // A non-scalar key, such as a sequence, is refused, and the error points at the key node.
      if (!it->first.IsScalar()) return base::Fail(YamlTypeError(it->first, path, "string key"));
      const std::string key = it->first.Scalar();
      typename T::mapped_type item{};
      auto existing = out.find(key);
      // Merges with existing entries, as the JSON map branch does.
      if (existing != out.end()) item = existing->second;
      if (auto r = DecodeYamlValue(it->second, item, path + "." + key); !r) return r;
      out[key] = std::move(item);
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Any scalar text is accepted, so name: 42 gives "42".
    if (!node.IsScalar()) return base::Fail(YamlTypeError(node, path, "string"));
    out = node.Scalar();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    auto b = YamlBool(node, path);
    if (!b) return base::Fail(b.error());
    out = *b;
    return {};
  } else {
    static_assert(std::is_integral_v<T>);
    // int32_t gets the range -2147483648..2147483647.
    auto n = YamlInteger(node, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!n) return base::Fail(n.error());
    out = static_cast<T>(*n);
    return {};
  }
}

}  // namespace tavro::sdk::codec
