/*
 * Decides whether a key message types text: a non-empty paste, or exactly one printable UTF-8 code
 * point.
 */
#include "tui/msg.hpp"

#include "tui/style/runes.hpp"

namespace tavro::tui {

bool KeyMsg::IsText() const {
  if (paste) return !text.empty();
  if (text.empty()) return false;
  char32_t cp = 0;
  const std::size_t len = DecodeRune(text, 0, cp);
  if (len != text.size()) return false;
  return IsPrintableRune(cp);
}

}  // namespace tavro::tui
