/*
 * Wraps text greedily, counting line width in bytes.
 */
#include "cli/components/wrap_text.hpp"

#include "base/strings.hpp"

namespace tavro::cli {

std::string wrapText(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  const auto limit = static_cast<std::size_t>(width);
  std::string out;
  std::size_t line = 0;  // bytes on the current line
  for (const auto& word : base::Fields(text)) {
    if (line == 0) {
      out += word;
      line = word.size();
    } else if (line + 1 + word.size() <= limit) {
      out += ' ';
      out += word;
      line += 1 + word.size();
    } else {
      out += '\n';
      out += word;
      line = word.size();
    }
  }
  return out;
}

}  // namespace tavro::cli
