#include "tui/style/width.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace tavro::tui {

std::size_t EscapeLength(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  std::size_t j = i + 1;
  if (j >= n) return n - i;
  const unsigned char kind = static_cast<unsigned char>(s[j]);
  if (kind == '[') {  // CSI: parameters, intermediates, one final byte
    ++j;
    while (j < n) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      ++j;
      if (c >= 0x40 && c <= 0x7e) return j - i;
    }
    return n - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // String sequences end with BEL (OSC only) or ESC '\'.
    ++j;
    while (j < n) {
      if (s[j] == '\a' && kind == ']') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  // ESC, intermediates 0x20-0x2f, then one final byte.
  while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x2f) ++j;
  if (j < n) ++j;
  return j - i;
}

std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
  const unsigned char b = *p;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t len = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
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

int RuneWidth(char32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return 0;
  if (cp < 0x7f) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

int DisplayWidth(std::string_view line) {
  int w = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b == 0x1b) {
      i += EscapeLength(line, i);
    } else if (b >= 0x20 && b < 0x7f) {
      ++w;
      ++i;
    } else if (b < 0x80) {
      ++i;
    } else {
      char32_t cp = 0;
      i += DecodeRune(line, i, cp);
      w += RuneWidth(cp);
    }
  }
  return w;
}

std::vector<std::string_view> SplitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = block.find('\n', start);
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

int Height(std::string_view block) { return static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1; }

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
    i = esc + EscapeLength(s, esc);
  }
  return out;
}

std::string Truncate(std::string_view line, int width, std::string_view tail) {
  if (DisplayWidth(line) <= width) return std::string(line);
  const int budget = std::max(0, width - DisplayWidth(tail));
  std::string out;
  out.reserve(line.size());
  int w = 0;
  bool cut = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b == 0x1b) {
      const std::size_t len = EscapeLength(line, i);
      out.append(line.substr(i, len));
      i += len;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = DecodeRune(line, i, cp);
    const int rw = RuneWidth(cp);
    if (!cut && w + rw <= budget) {
      out.append(line.substr(i, len));
      w += rw;
    } else if (!cut) {
      cut = true;
      out.append(tail);
    }
    i += len;
  }
  if (!cut) out.append(tail);
  return out;
}

namespace {

// Splits a word that is wider than `width` into pieces of at most `width` columns;
// all but the last piece are complete lines.
void HardWrapWord(std::string_view word, int width, std::vector<std::string>& lines, std::string& current,
                  int& current_w) {
  std::size_t i = 0;
  while (i < word.size()) {
    const unsigned char b = static_cast<unsigned char>(word[i]);
    if (b == 0x1b) {
      const std::size_t len = EscapeLength(word, i);
      current.append(word.substr(i, len));
      i += len;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = DecodeRune(word, i, cp);
    const int rw = RuneWidth(cp);
    if (current_w + rw > width && current_w > 0) {
      lines.push_back(std::move(current));
      current.clear();
      current_w = 0;
    }
    current.append(word.substr(i, len));
    current_w += rw;
    i += len;
  }
}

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
      if (current_w + word_w <= width) {
        current.append(word);
        current_w += word_w;
      } else {
        HardWrapWord(word, width, lines, current, current_w);
      }
    }
    line_has_word = true;
    spaces.clear();
    spaces_w = 0;
  }
  // Trailing spaces stay while they fit.
  if (spaces_w > 0 && current_w + spaces_w <= width) current += spaces;
  lines.push_back(std::move(current));
}

}  // namespace

std::string WordWrap(std::string_view text, int width) {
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
