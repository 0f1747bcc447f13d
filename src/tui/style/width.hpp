#pragma once

// Display widths of terminal text. Escape sequences take no room; every other code
// point takes what utf8proc says (0 for combining marks, 2 for wide characters).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::tui {

// Length of the escape sequence that starts at s[i] (which must be ESC). An unfinished
// sequence runs to the end of `s`.
std::size_t EscapeLength(std::string_view s, std::size_t i);

// Decodes the UTF-8 code point at s[i] into `cp` and returns its length in bytes. A
// malformed byte is returned as one byte holding U+FFFD.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& cp);
void AppendRune(std::string& out, char32_t cp);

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

// Wraps every line of `text` at `width` columns: between words where it can, inside a
// word longer than the width where it must. Spaces at a break are dropped.
std::string WordWrap(std::string_view text, int width);

}  // namespace tavro::tui
