#pragma once

// Display widths of terminal text. Escape sequences take no room; every other code
// point takes what utf8proc says (0 for combining marks, 2 for wide characters).
// The units themselves come from runes.hpp, which comes with this header.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style/runes.hpp"

namespace tavro::tui {

// Columns taken by one code point (0 for control characters and combining marks).
int RuneWidth(char32_t cp);

// Columns taken by one line of text; escape sequences are ignored.
int DisplayWidth(std::string_view line);
// Width of the widest line of a block.
int Width(std::string_view block);
// Number of lines of a block ("" is one line).
int Height(std::string_view block);

// The lines of a block, split at "\n".
std::vector<std::string_view> SplitLines(std::string_view block);

// The text without its escape sequences.
std::string StripAnsi(std::string_view s);

// Cuts one line to at most `width` columns, appending `tail` when something was cut.
// Escape sequences are never broken and those after the cut are kept, so styles that
// the line closes stay closed; a wide character that would straddle the edge is dropped.
std::string Truncate(std::string_view line, int width, std::string_view tail = {});

// `n` blanks; none when n is not positive.
std::string Spaces(int n);

// Wraps every line of `text` at `width` columns: between words where it can, inside a
// word longer than the width where it must. Spaces at a break are dropped.
std::string WordWrap(std::string_view text, int width);

}  // namespace tavro::tui
