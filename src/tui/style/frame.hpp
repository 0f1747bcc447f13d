#pragma once

// A screen fitted to the window's height: a top (the header) and a bottom (the key
// hints) that always show, and a body between them that scrolls when it does not fit.
// An inline frame taller than the window loses its first lines, which are the header;
// screens build their view as a Frame so that what is pinned stays and the body gives way.

#include <string>
#include <string_view>

namespace tavro::tui {

struct Frame {
  std::string top;
  std::string body;
  std::string bottom;
  // Rows of the body (counted from 0) that must stay in sight, such as the focused field
  // with its error; -1 for none.
  int focus_first = -1;
  int focus_last = -1;
  // Without a focus, the body shows its end rather than its start (a growing log).
  bool follow_end = false;
  // Shown in place of the body's first or last row while rows are hidden on that side;
  // empty for no hint.
  std::string hint_above;
  std::string hint_below;
};

// The rows a body gets in a window `height` rows tall under `top` and over `bottom`
// (at least 1); 0 when the height is not known (0 or less).
int BodyRoom(int height, std::string_view top, std::string_view bottom);

// Top, the part of the body that fits and bottom, joined by "\n", in at most `height`
// rows (at least the body's one row and the bottom; the top gives way first in a window
// too small for all three). A height of 0 or less fits nothing and joins all three.
std::string FitFrame(const Frame& frame, int height);

}  // namespace tavro::tui
