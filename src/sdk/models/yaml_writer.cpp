/*
 * Turns a YamlValue tree into block-style YAML text and decides, string by string, whether a
 * scalar must be double-quoted. EmitYaml handles the root, then EmitMap and EmitSeq recurse into
 * each other through EmitAfterKey. A value under a key goes 4 blanks deeper, and an item under a
 * list dash goes 2 deeper. Empty collections are written inline as {} or []. Every key and every
 * string scalar passes through QuoteYamlScalar, while literals go out as written. NaturalLess
 * gives SortEntries its key order, comparing digit runs as numbers.
 */
#include "sdk/models/yaml_writer.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Words that some YAML reader (1.1 or 1.2) resolves to a boolean or null.
bool IsReservedWord(std::string_view s) {
  // Matched exactly, so every casing a reader accepts is listed one by one; a casing not listed,
  // such as "yEs", makes IsReservedWord return false.
  static constexpr std::string_view kWords[] = {
      "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE",
      "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF", "null", "Null", "NULL",
      "~", "<<", "=", ".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", "+.Inf",
      "+.INF", ".nan", ".NaN", ".NAN"};
  return std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords);
}

// Anything that starts like a number (or a sexagesimal or date) and is made only of
// characters numbers use is quoted; quoting a few odd strings too is harmless.
bool MayReadAsNumberOrDate(std::string_view s) {
  std::string_view body = s;
  // The sign is stripped so "-12" and "+.5" are judged by their bodies; a lone "-" leaves an empty
  // body and returns false here, but the indicator check in NeedsQuotes still quotes it.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty()) return false;
  if (!IsDigit(body.front()) && body.front() != '.') return false;
  // A dot must be followed by a digit to count as a number start: ".5" goes on to the loop, while
  // "." and ".x" return false here.
  if (body.front() == '.' && (body.size() == 1 || !IsDigit(body[1]))) return false;
  // Every character must come from the union of digits, separators, hex letters, radix marks and
  // exponents. Thus "0x1F", "1_000", "12:30:00" and "1e-5" all return true, and so does a
  // non-number such as "1abc".
  for (char c : body) {
    const bool numeric = IsDigit(c) || c == '.' || c == '_' || c == ':' || c == '+' || c == '-' ||
                         (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X' ||
                         c == 'o' || c == 'O' || c == 'e' || c == 'E';
    // At the first non-numeric character the string counts only as a date: "2001-12-14t21:59:43"
    // (19 chars, four digits then '-') returns true, "12z" returns false. The check looks at s, so
    // a signed string never passes it.
    if (!numeric) {
      // Dates such as 2001-12-14 or 2001-12-14t21:59:43 (with more after them).
      return s.size() >= 10 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) && IsDigit(s[3]) && s[4] == '-';
    }
  }
  return true;
}

bool NeedsQuotes(std::string_view s) {
  // The empty string is quoted so it reads back as "" and not as null.
  if (s.empty() || IsReservedWord(s) || MayReadAsNumberOrDate(s)) return true;
  // A plain-scalar reader would drop blanks at either end.
  if (s.front() == ' ' || s.back() == ' ') return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  // A first character from this set would start another construct: a list item, a key, an anchor
  // or alias, a tag, a block scalar, a quoted string, a directive or a comment.
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  // A trailing colon, or ": " inside the string, would make a reader see a mapping key; " #" would
  // start a comment.
  if (s.back() == ':') return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  for (unsigned char c : s) {
    // Control bytes (tab and newline included) and DEL cannot stand in a plain scalar; DoubleQuote
    // escapes them.
    if (c < 0x20 || c == 0x7F) return true;
  }
  // U+0085, U+2028 and U+2029 are line breaks to a YAML reader.
  if (s.find("\xC2\x85") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
      s.find("\xE2\x80\xA9") != std::string_view::npos || s.find("\xEF\xBB\xBF") != std::string_view::npos) {
    return true;
  }
  return false;
}

std::string DoubleQuote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Two upper-case hex digits, so byte 0x07 becomes \x07.
          out += fmt::format("\\x{:02X}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
          // Not "\\N": yaml-cpp reads that as the lone byte 0x85, not as U+0085.
          out += "\\u0085";
          // Skips the continuation byte already covered by the escape, so it is not copied after
          // it.
          ++i;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // The third byte picks the escape: 0xA8 gives \L, 0xA9 gives \P; both trailing bytes are
          // then skipped.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\L" : "\\P";
          i += 2;
        } else if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBB &&
                   static_cast<unsigned char>(s[i + 2]) == 0xBF) {
          out += "\\uFEFF";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Literals are written verbatim whatever they look like, while strings are quoted as needed. For
// example, Literal("true") gives true and String("true") gives "true" in quotes.
std::string Scalar(const YamlValue& v) {
  return v.kind() == YamlValue::Kind::kLiteral ? v.text() : QuoteYamlScalar(v.text());
}

bool IsEmptyCollection(const YamlValue& v) {
  return (v.kind() == YamlValue::Kind::kMap && v.entries().empty()) ||
         (v.kind() == YamlValue::Kind::kSeq && v.items().empty());
}

// Only called for scalars and empty collections, so a map or seq here is always empty and its
// contents are never looked at.
std::string Inline(const YamlValue& v) {
  if (v.kind() == YamlValue::Kind::kMap) return "{}";
  if (v.kind() == YamlValue::Kind::kSeq) return "[]";
  return Scalar(v);
}

// Forward declarations, since EmitMap, EmitSeq and EmitAfterKey call each other.
void EmitMap(const YamlValue& map, int indent, std::string& out, bool first_inline);
void EmitSeq(const YamlValue& seq, int indent, std::string& out);

// Writes "<value>\n" after "key:" (or "- "), starting a block on the next lines when needed.
void EmitAfterKey(const YamlValue& value, int indent, std::string& out) {
  // Scalars and empty collections stay on the key's line after one blank, e.g. "name: x" or "tags:
  // []".
  if (IsEmptyCollection(value) || (value.kind() != YamlValue::Kind::kMap && value.kind() != YamlValue::Kind::kSeq)) {
    out += ' ';
    out += Inline(value);
    out += '\n';
    return;
  }
  // A non-empty collection starts on the next line, 4 blanks deeper than the key: a key at indent
  // 0 has its children at indent 4.
  out += '\n';
  if (value.kind() == YamlValue::Kind::kMap) {
    EmitMap(value, indent + 4, out, false);
  } else {
    EmitSeq(value, indent + 4, out);
  }
}

// first_inline is true only for a map that is a list item. Its first key follows "- " on the same
// line, and later keys are indented to line up under it. For an item at indent 4, EmitSeq passes
// 6, giving "    - a: 1" then "      b: 2".
void EmitMap(const YamlValue& map, int indent, std::string& out, bool first_inline) {
  bool first = true;
  for (const auto& [key, value] : map.entries()) {
    if (!(first && first_inline)) out.append(static_cast<std::size_t>(indent), ' ');
    first = false;
    // Keys go through the same quoting as string values, so a key such as "yes" or "10" is quoted.
    out += QuoteYamlScalar(key);
    out += ':';
    EmitAfterKey(value, indent, out);
  }
}

// Each item starts "- " at indent. A non-empty nested list breaks the line after the dash and goes
// 2 deeper.
void EmitSeq(const YamlValue& seq, int indent, std::string& out) {
  for (const auto& item : seq.items()) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += "- ";
    if (item.kind() == YamlValue::Kind::kMap && !item.entries().empty()) {
      EmitMap(item, indent + 2, out, true);
    } else if (item.kind() == YamlValue::Kind::kSeq && !item.items().empty()) {
      out += '\n';
      EmitSeq(item, indent + 2, out);
    } else {
      out += Inline(item);
      out += '\n';
    }
  }
}

}  // namespace

// Stable sort, so duplicate keys keep the order they were added in; only this map's own entries
// are sorted, not nested maps.
void YamlValue::SortEntries() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); });
}

std::string QuoteYamlScalar(std::string_view s) { return NeedsQuotes(s) ? DoubleQuote(s) : std::string(s); }

// Walks both strings in step, comparing runs of digits as numbers and all other characters as
// unsigned bytes. For "ds2" against "ds10", "d" and "s" match, then the run "2" (length 1) is
// shorter than "10" (length 2), so the result is true.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Compare the numbers without leading zeros: longer is larger, then digit by digit.
      std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      // After leading zeros are stripped, a longer run is a larger number; at equal length, text
      // order equals numeric order.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      // Equal numbers: fewer leading zeros first, so the order stays total.
      if (ei - i != ej - j) return ei - i < ej - j;
      // Both positions move past their whole digit runs before the walk goes on.
      i = ei;
      j = ej;
      continue;
    }
    // Compared unsigned, so UTF-8 bytes (0x80 and up) sort after every ASCII character.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // When one string runs out, the one with fewer characters left is less, so a prefix sorts first
  // ("ds" before "ds2"). Equal strings give false both ways.
  return a.size() - i < b.size() - j;
}

// An empty root collection gives "{}\n" or "[]\n". A non-empty one starts at indent 0, and a
// scalar root is one quoted-as-needed line.
std::string EmitYaml(const YamlValue& root) {
  std::string out;
  switch (root.kind()) {
    case YamlValue::Kind::kMap:
      if (root.entries().empty()) return "{}\n";
      EmitMap(root, 0, out, false);
      return out;
    case YamlValue::Kind::kSeq:
      if (root.items().empty()) return "[]\n";
      EmitSeq(root, 0, out);
      return out;
    default:
      return Scalar(root) + "\n";
  }
}

}  // namespace tavro::sdk
