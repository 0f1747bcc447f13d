/*
 * Lays out blocks of text: JoinHorizontal sets blocks side by side, padding each to its widest
 * line; JoinVertical stacks them, padding every line to the widest; PlaceHorizontal pads each line
 * to a given width with coloured fill characters. Position is clamped to 0-1 and sets the share of
 * each gap placed before the content, rounded to nearest, so 0 puts content at the start and 1 at
 * the end.
 */
#include "tui/style/join.hpp"

#include <algorithm>
#include <cmath>

#include "tui/style/width.hpp"

namespace tavro::tui {

std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  // A single block comes back as it is, without padding.
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::vector<std::string_view>> split;
  std::vector<int> widths;
  std::size_t height = 0;
  for (const auto& b : blocks) {
    split.push_back(SplitLines(b));
    int w = 0;
    for (auto l : split.back()) w = std::max(w, DisplayWidth(l));
    widths.push_back(w);
    height = std::max(height, split.back().size());
  }
  // Where each block starts inside the joined height.
  std::vector<std::size_t> offsets;
  for (const auto& lines : split) {
    // Heights 5 and 2 at position 0.5 give a gap of 3, and lround(1.5) = 2 starts the shorter
    // block at row 2.
    const double gap = static_cast<double>(height - lines.size());
    offsets.push_back(static_cast<std::size_t>(std::lround(gap * std::clamp(pos, 0.0, 1.0))));
  }
  std::string out;
  for (std::size_t row = 0; row < height; ++row) {
    if (row > 0) out.push_back('\n');
    for (std::size_t b = 0; b < split.size(); ++b) {
      std::string_view line;
      // Rows outside a block's span get an empty line, padded to the block's width so the blocks
      // to its right stay in their columns.
      if (row >= offsets[b] && row - offsets[b] < split[b].size()) line = split[b][row - offsets[b]];
      out.append(line);
      out += Spaces(widths[b] - DisplayWidth(line));
    }
  }
  return out;
}

std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::string_view> lines;
  for (const auto& b : blocks) {
    auto ls = SplitLines(b);
    lines.insert(lines.end(), ls.begin(), ls.end());
  }
  int max_w = 0;
  std::vector<int> widths;
  for (auto l : lines) {
    widths.push_back(DisplayWidth(l));
    max_w = std::max(max_w, widths.back());
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    const int gap = max_w - widths[i];
    // lround rounds halves away from zero: a gap of 5 at 0.5 puts 3 spaces left and 2 right.
    const int left = static_cast<int>(std::lround(gap * std::clamp(pos, 0.0, 1.0)));
    out += Spaces(left);
    out.append(lines[i]);
    out += Spaces(gap - left);
  }
  return out;
}

namespace {

// `n` columns of the fill characters, cycling through them; a character that would
// overflow is replaced by blanks.
std::string Fill(int n, const Whitespace& ws, const ColorEnv& env) {
  if (n <= 0) return {};
  std::string s;
  const std::string_view chars = ws.chars.empty() ? std::string_view(" ") : std::string_view(ws.chars);
  const Runes units(chars);
  int w = 0;
  auto it = units.begin();
  while (w < n) {
    // A character of zero or negative width counts as one column, so the loop always advances.
    const int rw = std::max(1, RuneWidth(it->cp));
    // With n = 3 and a two-column fill character, the first copy takes two columns and the last
    // column becomes a blank.
    if (w + rw > n) {
      s += Spaces(n - w);
      break;
    }
    s.append(it->bytes);
    w += rw;
    if (++it == units.end()) it = units.begin();
  }
  std::string params = ws.foreground.Sequence(env, false);
  const std::string bg = ws.background.Sequence(env, true);
  // Foreground and background parameters go into one SGR sequence, joined by ';'.
  if (!bg.empty()) params += (params.empty() ? "" : ";") + bg;
  return Sgr(params, s);
}

}  // namespace

std::string PlaceHorizontal(int width, Position pos, std::string_view text, const Whitespace& fill) {
  // Uses the process-wide default colour environment.
  return PlaceHorizontal(width, pos, text, fill, DefaultColorEnv());
}

std::string PlaceHorizontal(int width, Position pos, std::string_view text, const Whitespace& fill,
                            const ColorEnv& env) {
  auto lines = SplitLines(text);
  int content_w = 0;
  for (auto l : lines) content_w = std::max(content_w, DisplayWidth(l));
  // When any line is already as wide as `width`, the whole text is returned unpadded, its shorter
  // lines included.
  if (content_w >= width) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    const int gap = width - DisplayWidth(lines[i]);
    const int left = static_cast<int>(std::lround(gap * std::clamp(pos, 0.0, 1.0)));
    out += Fill(left, fill, env);
    out.append(lines[i]);
    out += Fill(gap - left, fill, env);
  }
  return out;
}

}  // namespace tavro::tui
