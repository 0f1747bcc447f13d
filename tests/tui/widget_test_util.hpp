#pragma once

// Helpers for reading widget views in tests.

#include <string>
#include <string_view>
#include <vector>

#include "tui/style/width.hpp"

namespace tavro::testing {

// The lines of a view with escape codes removed and trailing blanks trimmed.
inline std::vector<std::string> ViewLines(std::string_view view) {
  std::vector<std::string> out;
  const std::string plain = tui::StripAnsi(view);
  for (auto line : tui::SplitLines(plain)) {
    std::string l(line);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(std::move(l));
  }
  return out;
}

// The same, joined back with "\n".
inline std::string Trimmed(std::string_view view) {
  std::string out;
  const auto lines = ViewLines(view);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace tavro::testing
