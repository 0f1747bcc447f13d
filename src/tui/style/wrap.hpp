#pragma once

// Text laid out in rows of a given width, for screens that must show every character of
// what they print (paths, identifiers, commands a user copies) however narrow the window.

#include <string>
#include <string_view>
#include <vector>

namespace tavro::tui {

// The rows of `text` wrapped to `width` columns. Every line of the text is word-wrapped
// (WordWrap: between words, inside a word wider than the room); the first row is led by
// `first`, every later one by `rest`, and both count toward the width. A line's own
// leading blanks stay in front of each of its rows. Empty lines stay empty (no prefix).
// A width of 0 or less wraps nothing.
std::vector<std::string> WrapLines(std::string_view text, int width, std::string_view first = {},
                                   std::string_view rest = {});

// `items` joined by `separator` into rows of at most `width` columns, breaking only
// between items (an item wider than a row is wrapped on its own). For key-hint lines,
// which lose their meaning when a key is cut off.
std::vector<std::string> JoinWrapped(const std::vector<std::string>& items, std::string_view separator, int width);

}  // namespace tavro::tui
