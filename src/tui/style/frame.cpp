#include "tui/style/frame.hpp"

#include <algorithm>
#include <vector>

#include "tui/style/width.hpp"

namespace tavro::tui {
namespace {

std::vector<std::string_view> Lines(std::string_view block) {
  if (block.empty()) return {};
  return SplitLines(block);
}

int Count(const std::vector<std::string_view>& lines) { return static_cast<int>(lines.size()); }

// The first body row shown when `rows` rows of `n` are shown.
int Offset(const Frame& f, int n, int rows) {
  int off = 0;
  if (f.focus_first >= 0) {
    const int last = std::max(f.focus_first, f.focus_last);
    off = std::max(0, last - rows + 1);
    // A focus taller than the room shows its start.
    off = std::min(off, f.focus_first);
  } else if (f.follow_end) {
    off = n - rows;
  }
  return std::clamp(off, 0, std::max(0, n - rows));
}

}  // namespace

int BodyRoom(int height, std::string_view top, std::string_view bottom) {
  if (height <= 0) return 0;
  return std::max(1, height - Count(Lines(top)) - Count(Lines(bottom)));
}

std::string FitFrame(const Frame& frame, int height) {
  auto top = Lines(frame.top);
  auto body = Lines(frame.body);
  const auto bottom = Lines(frame.bottom);
  std::vector<std::string_view> rows;
  if (height <= 0) {
    rows = top;
    rows.insert(rows.end(), body.begin(), body.end());
  } else {
    // In a window too small for everything, the header goes before the body's last row.
    const int over = Count(top) + 1 + Count(bottom) - height;
    if (over > 0) top.erase(top.begin(), top.begin() + std::min(over, Count(top)));
    const int room = std::max(1, height - Count(top) - Count(bottom));
    const int n = Count(body);
    int off = 0;
    int shown = n;
    bool hint_above = false;
    bool hint_below = false;
    if (n > room) {
      hint_above = !frame.hint_above.empty();
      hint_below = !frame.hint_below.empty();
      shown = room - hint_above - hint_below;
      if (shown < 1) {
        hint_above = hint_below = false;
        shown = room;
      }
      off = Offset(frame, n, shown);
      // A hint row with nothing hidden on its side goes back to the body.
      if (hint_above && off == 0) {
        hint_above = false;
        ++shown;
      }
      if (hint_below && off + shown >= n) {
        hint_below = false;
        ++shown;
        off = std::max(0, std::min(off, n - shown));
        if (hint_above && off == 0) {
          hint_above = false;
          ++shown;
        }
      }
      shown = std::min(shown, n - off);
    }
    rows = top;
    if (hint_above) rows.emplace_back(frame.hint_above);
    rows.insert(rows.end(), body.begin() + off, body.begin() + off + shown);
    if (hint_below) rows.emplace_back(frame.hint_below);
  }
  rows.insert(rows.end(), bottom.begin(), bottom.end());
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(rows[i]);
  }
  return out;
}

}  // namespace tavro::tui
