#pragma once

// The units terminal text is made of: UTF-8 code points and, where the caller asks for
// them whole, escape sequences. Everything in the UI layer that walks text one
// character at a time goes through here, so a malformed byte is treated the same way
// everywhere: as a unit of its own, one byte long, holding U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::tui {

// Length of the escape sequence that starts at s[i] (which must be ESC). An unfinished
// sequence runs to the end of `s`.
std::size_t EscapeLength(std::string_view s, std::size_t i);

// Decodes the UTF-8 code point at s[i] into `cp` and returns its length in bytes.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& cp);
void AppendRune(std::string& out, char32_t cp);

// How many bytes a UTF-8 character announces with its lead byte (1 for ASCII and for a
// byte that cannot lead one).
std::size_t RuneLengthFromLead(unsigned char lead);

// Neither a C0 or C1 control character nor DEL.
bool IsPrintableRune(char32_t cp);

struct Rune {
  std::string_view bytes;  // as they stand in the text, a malformed byte included
  char32_t cp = 0;         // 0 for an escape sequence
  bool escape = false;
};

// The units of `text`, front to back: `for (const Rune& r : Runes(text)) ...`.
class Runes {
 public:
  enum class Escapes {
    kAsRunes,  // ESC is a code point like any other
    kWhole,    // a whole escape sequence is one unit
  };

  class Iterator {
   public:
    Iterator(std::string_view text, std::size_t pos, Escapes escapes);
    const Rune& operator*() const { return rune_; }
    const Rune* operator->() const { return &rune_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

   private:
    void Decode();

    std::string_view text_;
    std::size_t pos_;
    Escapes escapes_;
    Rune rune_;
  };

  explicit Runes(std::string_view text, Escapes escapes = Escapes::kAsRunes) : text_(text), escapes_(escapes) {}
  Iterator begin() const { return Iterator(text_, 0, escapes_); }
  Iterator end() const { return Iterator(text_, text_.size(), escapes_); }

 private:
  std::string_view text_;
  Escapes escapes_;
};

// The code points of `text`.
std::u32string ToCodePoints(std::string_view text);

}  // namespace tavro::tui
