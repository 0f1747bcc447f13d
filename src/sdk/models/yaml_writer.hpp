#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::sdk {

// A YAML document as our records write it: block style, 4 blanks per level, list items
// under their key, strings quoted only where a reader would otherwise take them for
// something else (a number, a boolean, null, a date) or could not read them back.
class YamlValue {
 public:
  enum class Kind { kString, kLiteral, kMap, kSeq };

  static YamlValue String(std::string s) { return YamlValue(Kind::kString, std::move(s)); }
  // A number, boolean or null written as it is.
  static YamlValue Literal(std::string s) { return YamlValue(Kind::kLiteral, std::move(s)); }
  static YamlValue Map() { return YamlValue(Kind::kMap, {}); }
  static YamlValue Seq() { return YamlValue(Kind::kSeq, {}); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::vector<std::pair<std::string, YamlValue>>& entries() const { return entries_; }
  const std::vector<YamlValue>& items() const { return items_; }

  // Map entries keep the order they are added in; SortEntries orders them naturally.
  void Add(std::string key, YamlValue value) { entries_.emplace_back(std::move(key), std::move(value)); }
  void Append(YamlValue value) { items_.push_back(std::move(value)); }
  void SortEntries();

 private:
  YamlValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::vector<std::pair<std::string, YamlValue>> entries_;
  std::vector<YamlValue> items_;
};

// The document text, ending with a newline ("{}\n" for an empty map).
std::string EmitYaml(const YamlValue& root);

// A string as a YAML scalar: plain when safe, else double-quoted with escapes.
std::string QuoteYamlScalar(std::string_view s);

// Natural order: runs of digits compare as numbers ("ds2" < "ds10").
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace tavro::sdk
