#include "tui/renderer.hpp"

#include <algorithm>

#include "tui/style/width.hpp"

namespace tavro::tui {

namespace {

// How many rows the screen should scroll so that `now` reuses most of `before`: the
// shift (at most a quarter of the rows) under which more rows stay as they are than
// the rows it makes to write, else 0.
int ScrollShift(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  const int rows = static_cast<int>(std::min(before.size(), now.size()));
  // A frame whose top stays in place (a pinned header) did not grow at the bottom:
  // scrolling would push its header into the scrollback, once per change.
  if (rows >= 2 && now[0] == before[0] && now[1] == before[1]) return 0;
  auto kept = [&](int shift) {
    int same = 0;
    for (int i = 0; i + shift < rows; ++i) same += now[static_cast<std::size_t>(i)] == before[static_cast<std::size_t>(i + shift)];
    return same;
  };
  const int in_place = kept(0);
  int best = 0;
  int best_kept = in_place;
  for (int shift = 1; shift <= rows / 4; ++shift) {
    const int k = kept(shift);
    if (k > best_kept + shift) {
      best = shift;
      best_kept = k;
    }
  }
  return best;
}

void CursorUp(std::string& out, int n) {
  if (n <= 0) return;
  if (n == 1) {
    out += "\x1b[A";
  } else {
    out += "\x1b[" + std::to_string(n) + "A";
  }
}

void CursorDown(std::string& out, int n) {
  if (n <= 0) return;
  if (n == 1) {
    out += "\x1b[B";
  } else {
    out += "\x1b[" + std::to_string(n) + "B";
  }
}

constexpr const char* kEraseLineRight = "\x1b[K";
constexpr const char* kEraseBelow = "\x1b[J";
// Erases the cursor's row and every row below it, leaving the cursor where it was. Not
// one erase from the start of the row: at the screen's top-left corner that is a cleared
// screen, of which terminals keep a copy in their scrollback (tmux's scroll-on-clear), so
// every frame redrawn from the top would land there. The cursor is saved, taken one row
// down (where there is one) for the erase below, and restored.
constexpr const char* kEraseRowAndBelow = "\r\x1b[K\x1b" "7\x1b[B\x1b[J\x1b" "8";

}  // namespace

Renderer::Renderer(OutputSink& out, int width, int height, bool terminal_reflows)
    : out_(out), reflows_(terminal_reflows), width_(std::max(1, width)), height_(std::max(1, height)) {}

void Renderer::Resize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (mode_ == Mode::kDiff) {
    mode_ = Mode::kResized;
    old_width_ = width_;
  } else if (mode_ == Mode::kResized) {
    // Two resizes before a frame: the rows moved with the first; keep its width.
  }
  width_ = width;
  height_ = height;
}

void Renderer::Reset() {
  mode_ = Mode::kFresh;
  lines_.clear();
  widths_.clear();
}

void Renderer::Render(std::string_view frame) {
  if (mode_ == Mode::kDiff && has_frame_ && frame == last_frame_) return;
  last_frame_.assign(frame);
  has_frame_ = true;

  auto raw = SplitLines(frame);
  const std::size_t first = raw.size() > static_cast<std::size_t>(height_) ? raw.size() - height_ : 0;
  std::vector<std::string> lines;
  std::vector<int> widths;
  lines.reserve(raw.size() - first);
  widths.reserve(raw.size() - first);
  for (std::size_t i = first; i < raw.size(); ++i) {
    int w = DisplayWidth(raw[i]);
    if (w > width_) {
      lines.push_back(Truncate(raw[i], width_));
      w = DisplayWidth(lines.back());
    } else {
      lines.emplace_back(raw[i]);
    }
    widths.push_back(w);
  }

  std::string out;
  const int old_count = static_cast<int>(lines_.size());
  const int count = static_cast<int>(lines.size());
  int cur = 0;     // cursor row, counted from the frame's top
  int bottom = 0;  // last row known to exist below the top (reachable without scrolling)
  bool diff = false;

  if (mode_ == Mode::kDiff) {
    diff = true;
    cur = std::max(0, old_count - 1);
    bottom = cur;
    // A frame that fills the screen and grew at the bottom: scroll the terminal by the
    // rows it grew (from the last row, where the cursor rests) and write only those,
    // instead of rewriting every row in its new place.
    if (const int shift = old_count == height_ && count == height_ ? ScrollShift(lines_, lines) : 0; shift > 0) {
      for (int i = 0; i < shift; ++i) out += "\r\n";
      lines_.erase(lines_.begin(), lines_.begin() + shift);
      widths_.erase(widths_.begin(), widths_.begin() + shift);
      lines_.resize(static_cast<std::size_t>(old_count));
      widths_.resize(static_cast<std::size_t>(old_count));
    }
  } else {
    EraseFrame(out);
  }

  auto move_to = [&](int row) {
    if (row < cur) {
      CursorUp(out, cur - row);
      cur = row;
    } else if (row > cur) {
      const int within = std::min(row, bottom) - cur;
      if (within > 0) {
        CursorDown(out, within);
        cur += within;
      }
      while (cur < row) {
        out += "\r\n";
        ++cur;
      }
      bottom = std::max(bottom, cur);
    }
    out += "\r";
  };

  for (int i = 0; i < count; ++i) {
    const auto idx = static_cast<std::size_t>(i);
    if (diff && i < old_count && lines_[idx] == lines[idx]) continue;
    move_to(i);
    out += lines[idx];
    if (widths[idx] < width_) out += kEraseLineRight;
  }
  if (diff && count < old_count) {
    // Rows of the old frame below the new one go.
    move_to(count);
    out += kEraseBelow;
  }
  move_to(count - 1);

  lines_ = std::move(lines);
  widths_ = std::move(widths);
  mode_ = Mode::kDiff;
  // A diff that changed nothing on screen (same lines after cutting) moves nothing.
  if (diff && out == "\r" && cur == old_count - 1) return;
  out_.Write(out);
}

void Renderer::EraseFrame(std::string& out) const {
  const int old_count = static_cast<int>(lines_.size());
  int up = 0;
  if (mode_ == Mode::kResized) {
    // Terminals that reflow wrap lines wider than the new width onto several rows, and
    // the cursor's row moves down with them; find the old top accordingly.
    for (int i = 0; i + 1 < old_count; ++i) {
      const int w = widths_[static_cast<std::size_t>(i)];
      up += (reflows_ && w > width_ && old_width_ > width_) ? (w + width_ - 1) / width_ : 1;
    }
  } else if (mode_ == Mode::kDiff) {
    up = std::max(0, old_count - 1);
  }
  CursorUp(out, up);
  out += kEraseRowAndBelow;
}

void Renderer::PrintAbove(std::string_view text) {
  std::string out;
  EraseFrame(out);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  for (const auto& line : SplitLines(text)) {
    out += line;
    out += "\r\n";
  }
  out_.Write(out);
  // The frame's rows now hold the printed lines: draw it whole from the cursor's row.
  mode_ = Mode::kFresh;
  lines_.clear();
  widths_.clear();
}

bool Renderer::CursorOnBlankLine() const { return lines_.empty() || widths_.back() == 0; }

void Renderer::Finish() {
  if (!lines_.empty() && widths_.back() > 0) out_.Write("\r\n");
}

}  // namespace tavro::tui
