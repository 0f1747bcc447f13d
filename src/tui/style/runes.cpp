/*
 * Splits UTF-8 terminal text into the units the style code walks. EscapeLength measures an escape
 * sequence byte by byte, and DecodeRune turns a UTF-8 sequence into a code point through utf8proc.
 * Runes::Iterator combines the two and treats ESC as the start of a whole sequence only in kWhole
 * mode. The iterator keeps a byte offset and the unit decoded there, and advancing adds that
 * unit's byte length. Every unit is at least one byte and never runs past the text, so iteration
 * ends exactly at text.size(), where it compares equal to end().
 */
#include "tui/style/runes.hpp"

#include <utf8proc.h>

namespace tavro::tui {

std::size_t EscapeLength(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  std::size_t j = i + 1;
  // An ESC that is the last byte of the text is a unit one byte long.
  if (j >= n) return n - i;
  const unsigned char kind = static_cast<unsigned char>(s[j]);
  if (kind == '[') {  // CSI: parameters, intermediates, one final byte
    ++j;
    while (j < n) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      ++j;
      // The first byte in 0x40-0x7e ends a CSI: for ESC [ 3 1 m, 'm' is that byte, so the sequence
      // is 5 bytes.
      if (c >= 0x40 && c <= 0x7e) return j - i;
    }
    return n - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // String sequences end with BEL (OSC only) or ESC '\'.
    ++j;
    while (j < n) {
      // Only OSC may end with BEL; in the other string kinds a BEL is content and the scan goes on
      // to ESC '\'.
      if (s[j] == '\a' && kind == ']') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  // ESC, intermediates 0x20-0x2f, then one final byte.
  while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x2f) ++j;
  // The final byte is taken whatever it is: ESC ( B is 3 bytes, one of them the intermediate '('.
  if (j < n) ++j;
  return j - i;
}

std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
  const unsigned char b = *p;
  // ASCII is decoded without calling utf8proc.
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t len = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  // A malformed or cut-off sequence yields U+FFFD for one byte only, so the next byte is decoded
  // afresh and may start a valid character.
  if (len <= 0) {
    cp = 0xFFFD;
    return 1;
  }
  cp = static_cast<char32_t>(c);
  return static_cast<std::size_t>(len);
}

void AppendRune(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Continuation bytes 0x80-0xbf fall through every comparison and count as 1.
std::size_t RuneLengthFromLead(unsigned char lead) { return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1; }

bool IsPrintableRune(char32_t cp) { return cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0); }

Runes::Iterator::Iterator(std::string_view text, std::size_t pos, Escapes escapes)
    : text_(text), pos_(pos), escapes_(escapes) {
  Decode();
}

Runes::Iterator& Runes::Iterator::operator++() {
  pos_ += rune_.bytes.size();
  Decode();
  return *this;
}

void Runes::Iterator::Decode() {
  if (pos_ >= text_.size()) {
    rune_ = Rune{};
    return;
  }
  // An escape unit gets cp 0, which RuneWidth counts as no columns.
  if (escapes_ == Escapes::kWhole && text_[pos_] == '\x1b') {
    rune_ = Rune{text_.substr(pos_, EscapeLength(text_, pos_)), 0, true};
    return;
  }
  char32_t cp = 0;
  const std::size_t len = DecodeRune(text_, pos_, cp);
  rune_ = Rune{text_.substr(pos_, len), cp, false};
}

std::u32string ToCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // Runes defaults to kAsRunes here, so ESC shows up as code point 0x1b, not as a whole sequence.
  for (const Rune& r : Runes(text)) out.push_back(r.cp);
  return out;
}

}  // namespace tavro::tui
