/*
 * Plain byte and UTF-8 string helpers for trimming, splitting, case handling, quoting and parsing,
 * all pure functions over string_view input that return new strings or views. The white-space rule
 * lives in SpaceAt and SpaceBefore, which TrimView and Fields share, so both treat the two-byte
 * NEL and no-break space like ASCII white space. CaseFold, EqualFold and TerminalSafe walk the
 * text one code point at a time with utf8proc and handle bytes that do not decode one at a time.
 */
#include "base/strings.hpp"

#include <utf8proc.h>

#include <charconv>

namespace tavro::base {
namespace {

// Length of the white-space character at the start of s, 0 if none.
std::size_t SpaceAt(std::string_view s) {
  // Returns a byte count rather than a flag so callers can step over a two-byte UTF-8 space as one
  // unit.
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  return 0;
}

// Length of the white-space character ending s, 0 if none.
std::size_t SpaceBefore(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Checks the byte before the last one so that only a whole C2 85 or C2 A0 pair counts, never a
  // lone trailing byte.
  if (s.size() >= 2 && static_cast<unsigned char>(s[s.size() - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) {
    return 2;
  }
  return 0;
}

// Upper-casing before lower-casing sends both letters of a case pair to the same lowercase form,
// which is all that comparison needs.
utf8proc_int32_t Fold(utf8proc_int32_t c) { return utf8proc_tolower(utf8proc_toupper(c)); }

}  // namespace

// Loops until no space is left at either end, since each SpaceAt or SpaceBefore call removes only
// one character.
std::string_view TrimView(std::string_view s) {
  while (std::size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (std::size_t n = SpaceBefore(s)) s.remove_suffix(n);
  return s;
}

std::string TrimRight(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would match at every position, so the whole input comes back as one piece.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    // Adjacent separators give empty pieces: "a,,b" split at "," gives "a", "" and "b", and a
    // trailing separator gives a final empty piece.
    start = pos + sep.size();
  }
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    // Passing the rest of the string lets SpaceAt see both bytes of a two-byte space.
    if (std::size_t n = SpaceAt(s.substr(i))) {
      i += n;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && SpaceAt(s.substr(j)) == 0) ++j;
    out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  // Separators go only between parts, so an empty vector gives an empty string and one part comes
  // back unchanged.
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A-Z change; every other byte, including each byte of a multi-byte UTF-8 character, is
    // copied as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string CaseFold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // Stepping over one byte and retrying keeps going after a bad byte, so the rest of the text is
    // still folded.
    if (n <= 0) {  // invalid byte: keep it as it is
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t m = utf8proc_encode_char(Fold(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return CaseFold(a) == CaseFold(b); }

std::string ShellQuote(std::string_view s) {
  // An empty word needs visible quotes, or the shell would see no argument at all.
  if (s.empty()) return "''";
  bool plain = true;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.' || c == '/' || c == ':' || c == ',' ||
                    c == '+' || c == '=' || c == '@' || c == '%';
    if (!ok) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and opens a new one, so it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string TerminalSafe(std::string_view text) {
  static constexpr std::string_view kReplacement = "\uFFFD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                                static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Each undecodable byte gets its own U+FFFD, so three bad bytes give three replacements.
    if (n <= 0) {  // not UTF-8: this byte alone
      out += kReplacement;
      ++i;
      continue;
    }
    const auto len = static_cast<std::size_t>(n);
    // Only a carriage return directly followed by a newline is dropped; a lone one fails the
    // control test below and is replaced.
    if (cp == '\r' && text.substr(i + 1).starts_with('\n')) {
      i += len;
      continue;
    }
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (control && cp != '\n' && cp != '\t') {
      out += kReplacement;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first: a space, 0x20, gives "%20", and 0xC3 gives "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string Excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

bool ParseInt(std::string_view s, long long& out) {
  // std::from_chars takes no leading plus, so one is removed here, and "+-3" is turned down
  // instead of being read as negative.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  if (s.empty()) return false;
  const char* last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), last, out);
  // Requiring the parse to reach the end turns down trailing text: "12x" fails although "12" would
  // parse.
  return ec == std::errc() && ptr == last;
}

}  // namespace tavro::base
