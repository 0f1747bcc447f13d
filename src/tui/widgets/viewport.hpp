#pragma once

// A scrollable panel of text: `height` lines of `width` columns out of its content.
// Keys: up/k, down/j, pgup/b, pgdown/f/space, u/ctrl+u and d/ctrl+d (half a page),
// home/g, end/G.

#include <string>
#include <string_view>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/widgets/help.hpp"

namespace tavro::tui {

struct ViewportKeyMap {
  KeyBinding up = Bind({"up", "k"}, "↑/k", "up");
  KeyBinding down = Bind({"down", "j"}, "↓/j", "down");
  KeyBinding page_up = Bind({"pgup", "b"}, "b/pgup", "page up");
  KeyBinding page_down = Bind({"pgdown", "f", " "}, "f/pgdn", "page down");
  KeyBinding half_up = Bind({"u", "ctrl+u"}, "u", "½ page up");
  KeyBinding half_down = Bind({"d", "ctrl+d"}, "d", "½ page down");
  KeyBinding top = Bind({"home", "g"}, "g/home", "top");
  KeyBinding bottom = Bind({"end", "G"}, "G/end", "bottom");
};

class Viewport {
 public:
  Viewport(int width = 0, int height = 0);

  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Replaces the text; the scroll position stays unless it is now past the end.
  void SetContent(std::string_view content);
  int TotalLineCount() const { return static_cast<int>(lines_.size()); }

  int YOffset() const { return y_; }
  void SetYOffset(int y);
  void LineUp(int n = 1) { SetYOffset(y_ - n); }
  void LineDown(int n = 1) { SetYOffset(y_ + n); }
  void PageUp() { LineUp(std::max(1, height_)); }
  void PageDown() { LineDown(std::max(1, height_)); }
  void HalfPageUp() { LineUp(std::max(1, height_ / 2)); }
  void HalfPageDown() { LineDown(std::max(1, height_ / 2)); }
  void GotoTop() { SetYOffset(0); }
  void GotoBottom() { SetYOffset(MaxYOffset()); }
  bool AtTop() const { return y_ <= 0; }
  bool AtBottom() const { return y_ >= MaxYOffset(); }
  // 0 at the top, 1 at the bottom.
  double ScrollPercent() const;

  ViewportKeyMap& keymap() { return keys_; }

  Cmd Init() { return {}; }
  Cmd Update(const Msg& msg);
  // Exactly `height` lines, each cut or padded to `width` columns.
  std::string View() const;

 private:
  int MaxYOffset() const { return std::max(0, static_cast<int>(lines_.size()) - height_); }

  int width_;
  int height_;
  int y_ = 0;
  std::vector<std::string> lines_;
  ViewportKeyMap keys_;
};

}  // namespace tavro::tui
