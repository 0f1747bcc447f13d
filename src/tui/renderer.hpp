#pragma once

// Draws frames inline, in the normal screen buffer, below wherever the cursor was when
// the program started. Between frames the cursor rests at the start of the frame's last
// line, so the next frame finds its top by moving up.
//
// Only lines that changed are rewritten, and an identical frame writes nothing. Lines
// are cut to the terminal's width (escape sequences and wide characters stay whole);
// short lines erase the rest of their row; when a frame shrinks, the rows below it are
// erased; a frame taller than the terminal keeps its last lines, and when it grows at
// the bottom the terminal is scrolled (the rows that leave go to its scrollback) rather
// than every row rewritten in its new place. After a resize the
// whole frame is drawn again. How often frames are drawn is the caller's business.

#include <string>
#include <string_view>
#include <vector>

#include "tui/output.hpp"

namespace tavro::tui {

class Renderer {
 public:
  // `terminal_reflows`: whether the terminal rewraps lines that became wider than the
  // window when it narrows (tmux, VTE, kitty, iTerm2 do; xterm does not). It decides
  // where the old frame's top is found after a resize.
  Renderer(OutputSink& out, int width, int height, bool terminal_reflows = true);

  // Draws `frame` ("\n" between lines) unless it is what the screen shows already.
  void Render(std::string_view frame);
  // The terminal changed size: the next frame is drawn whole, in place of the old one.
  void Resize(int width, int height);
  // The screen was used by someone else (the program was suspended): the next frame is
  // drawn whole from the cursor's line, leaving what is above alone.
  void Reset();
  // Prints `text` (lines split at "\n", a final "\n" adding none) where the frame is,
  // so the lines stay above it; the next Render draws the whole frame below them.
  void PrintAbove(std::string_view text);
  // Leaves the last frame on screen and puts the cursor at the start of the line below
  // it (the frame's own blank last line when it ends with "\n").
  void Finish();

  // True when the cursor rests on a line of the frame that holds no text, so that
  // whoever takes over the terminal can write there.
  bool CursorOnBlankLine() const;
  int LinesOnScreen() const { return static_cast<int>(lines_.size()); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  enum class Mode { kFresh, kResized, kDiff };

  // Moves the cursor from where it rests to the start of the frame's top row and erases
  // from there down (nothing to move for a fresh frame).
  void EraseFrame(std::string& out) const;

  OutputSink& out_;
  bool reflows_;
  int width_;
  int height_;
  Mode mode_ = Mode::kFresh;
  // Width before a resize, to work out where the old frame's top went.
  int old_width_ = 0;
  std::string last_frame_;
  bool has_frame_ = false;
  // What the screen shows: the frame's lines as drawn (cut to width) and their widths.
  std::vector<std::string> lines_;
  std::vector<int> widths_;
};

}  // namespace tavro::tui
