/*
 * Shows height_ lines of the content starting at line y_. Each change of size, content or offset
 * ends in SetYOffset, which clamps y_ between 0 and the line count minus the height. View always
 * yields height_ lines, cut or padded to width_ when width_ is positive.
 */
#include "tui/widgets/viewport.hpp"

#include <algorithm>

#include "tui/style/width.hpp"

namespace tavro::tui {

Viewport::Viewport(int width, int height) : width_(std::max(0, width)), height_(std::max(0, height)) {}

void Viewport::SetSize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  SetYOffset(y_);
}

void Viewport::SetContent(std::string_view content) {
  lines_.clear();
  for (auto l : SplitLines(content)) lines_.emplace_back(l);
  SetYOffset(y_);
}

void Viewport::SetYOffset(int y) { y_ = std::clamp(y, 0, MaxYOffset()); }

double Viewport::ScrollPercent() const {
  // Content that fits the panel counts as fully scrolled. This also means the division below never
  // runs when MaxYOffset is 0.
  if (height_ >= static_cast<int>(lines_.size())) return 1.0;
  return static_cast<double>(y_) / static_cast<double>(MaxYOffset());
}

Cmd Viewport::Update(const Msg& msg) {
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) return {};
  // Unlike the table, the viewport has no focus state, so it handles every key message it
  // receives.
  if (keys_.up.Matches(*key)) {
    LineUp();
  } else if (keys_.down.Matches(*key)) {
    LineDown();
  } else if (keys_.page_up.Matches(*key)) {
    PageUp();
  } else if (keys_.page_down.Matches(*key)) {
    PageDown();
  } else if (keys_.half_up.Matches(*key)) {
    HalfPageUp();
  } else if (keys_.half_down.Matches(*key)) {
    HalfPageDown();
  } else if (keys_.top.Matches(*key)) {
    GotoTop();
  } else if (keys_.bottom.Matches(*key)) {
    GotoBottom();
  }
  return {};
}

std::string Viewport::View() const {
  std::string out;
  for (int row = 0; row < height_; ++row) {
    if (row > 0) out.push_back('\n');
    const auto idx = static_cast<std::size_t>(y_ + row);
    std::string line = idx < lines_.size() ? lines_[idx] : std::string();
    if (width_ > 0) {
      int w = DisplayWidth(line);
      if (w > width_) {
        line = Truncate(line, width_);
        w = DisplayWidth(line);
      }
      line.append(static_cast<std::size_t>(std::max(0, width_ - w)), ' ');
    }
    out += line;
  }
  return out;
}

}  // namespace tavro::tui
