#pragma once

#include <string>
#include <string_view>

namespace tavro::cli {

// Re-flows `text` into lines of at most `width` bytes: words are the runs between white
// space (line breaks included), laid out greedily with one blank between them; a word
// longer than `width` stands alone. No trailing "\n"; text without words gives "".
// A width of 0 or less returns the text unchanged.
std::string wrapText(std::string_view text, int width);

}  // namespace tavro::cli
