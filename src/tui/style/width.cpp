/*
 * Measures and reshapes terminal text in display columns. DisplayWidth walks Runes in kWhole mode,
 * so an escape sequence is one unit with code point 0 and no width; Width, Truncate and WordWrap
 * all build on it. WordWrap splits text into lines and WrapLine packs space-separated words into
 * rows greedily. HardWrapWord cuts a word that does not fit even on an empty row.
 */
#include "tui/style/width.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace tavro::tui {

int RuneWidth(char32_t cp) {
  // C0 controls and DEL take no columns; this also covers cp 0, which escape units carry.
  if (cp < 0x20 || cp == 0x7f) return 0;
  if (cp < 0x7f) return 1;
  // Everything from 0x80 on goes to utf8proc, which gives 0 for combining marks and 2 for wide
  // characters.
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

int DisplayWidth(std::string_view line) {
  int w = 0;
  for (const Rune& r : Runes(line, Runes::Escapes::kWhole)) w += RuneWidth(r.cp);
  return w;
}

std::vector<std::string_view> SplitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = block.find('\n', start);
    // The text after the last newline is always added, even when empty: "a\n" gives {"a", ""} and
    // "" gives {""}.
    if (nl == std::string_view::npos) {
      lines.push_back(block.substr(start));
      return lines;
    }
    lines.push_back(block.substr(start, nl - start));
    start = nl + 1;
  }
}

int Width(std::string_view block) {
  int w = 0;
  for (auto line : SplitLines(block)) w = std::max(w, DisplayWidth(line));
  return w;
}

// Counts newlines plus one, so it agrees with SplitLines on "" and on a trailing newline.
int Height(std::string_view block) { return static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1; }

std::string Spaces(int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string(); }

std::string StripAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t esc = s.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, esc - i));
    // An unfinished sequence consumes the rest of the text.
    i = esc + EscapeLength(s, esc);
  }
  return out;
}

std::string Truncate(std::string_view line, int width, std::string_view tail) {
  // A line that already fits comes back unchanged, without the tail.
  if (DisplayWidth(line) <= width) return std::string(line);
  // The tail's room is reserved first: width 5 with tail ".." (2 columns) leaves 3 columns of
  // text.
  const int budget = std::max(0, width - DisplayWidth(tail));
  std::string out;
  out.reserve(line.size());
  int w = 0;
  bool cut = false;
  for (const Rune& r : Runes(line, Runes::Escapes::kWhole)) {
    if (r.escape) {
      out.append(r.bytes);
      continue;
    }
    const int rw = RuneWidth(r.cp);
    // Once cut, printable runes are dropped while escapes are still copied; a 2-column rune at w 2
    // with budget 3 triggers the cut.
    if (!cut && w + rw <= budget) {
      out.append(r.bytes);
      w += rw;
    } else if (!cut) {
      cut = true;
      out.append(tail);
    }
  }
  // Reached only when every rune fit, e.g. a negative width on a line of zero width.
  if (!cut) out.append(tail);
  return out;
}

namespace {

// Splits a word that is wider than `width` into pieces of at most `width` columns;
// all but the last piece are complete lines.
void HardWrapWord(std::string_view word, int width, std::vector<std::string>& lines, std::string& current,
                  int& current_w) {
  // Escapes join the current piece without adding width.
  for (const Rune& r : Runes(word, Runes::Escapes::kWhole)) {
    if (r.escape) {
      current.append(r.bytes);
      continue;
    }
    const int rw = RuneWidth(r.cp);
    // The current_w > 0 test puts a rune wider than the row on a row of its own instead of pushing
    // an empty row first.
    if (current_w + rw > width && current_w > 0) {
      lines.push_back(std::move(current));
      current.clear();
      current_w = 0;
    }
    current.append(r.bytes);
    current_w += rw;
  }
}

// Spaces are buffered, not appended, until the next word shows whether they stay on the row or are
// dropped at a break.
void WrapLine(std::string_view line, int width, std::vector<std::string>& lines) {
  std::string current;
  int current_w = 0;
  bool line_has_word = false;
  std::string spaces;
  int spaces_w = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      spaces.push_back(' ');
      ++spaces_w;
      ++i;
      continue;
    }
    // A word runs to the next space; escape sequences travel inside it.
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') {
      // Escape sequences are stepped over whole, so none of their bytes is taken for a word
      // boundary.
      j += line[j] == '\x1b' ? EscapeLength(line, j) : 1;
    }
    const std::string_view word = line.substr(i, j - i);
    const int word_w = DisplayWidth(word);
    i = j;
    if (current_w + spaces_w + word_w <= width) {
      current += spaces;
      current_w += spaces_w;
      current.append(word);
      current_w += word_w;
    } else {
      // A break drops the buffered spaces; the word starts the next row.
      if (!current.empty()) {
        lines.push_back(std::move(current));
        current.clear();
        current_w = 0;
      } else if (!line_has_word && spaces_w > 0) {
        // Indentation of a paragraph's first line stays when the word then fits.
        if (spaces_w + word_w <= width) {
          current += spaces;
          current_w = spaces_w;
        }
      }
      // A word that fits a fresh row goes there whole; only wider words are split.
      if (current_w + word_w <= width) {
        current.append(word);
        current_w += word_w;
      } else {
        HardWrapWord(word, width, lines, current, current_w);
      }
    }
    // After the first word, leading spaces no longer count as indentation.
    line_has_word = true;
    spaces.clear();
    spaces_w = 0;
  }
  // Trailing spaces stay while they fit.
  if (spaces_w > 0 && current_w + spaces_w <= width) current += spaces;
  // Every input line yields at least one row, so an empty line stays an empty row.
  lines.push_back(std::move(current));
}

}  // namespace

std::string WordWrap(std::string_view text, int width) {
  // A width of zero or less turns wrapping off.
  if (width <= 0) return std::string(text);
  std::vector<std::string> lines;
  for (auto line : SplitLines(text)) WrapLine(line, width, lines);
  std::string out;
  out.reserve(text.size() + lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out.push_back('\n');
    out += lines[k];
  }
  return out;
}

}  // namespace tavro::tui
