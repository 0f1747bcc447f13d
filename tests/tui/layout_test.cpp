// Fitting screens to the window: rows wrapped with their indentation, key hints broken
// between keys, and frames whose header and bottom stay while the body scrolls to the
// focus or to its end.

#include <gtest/gtest.h>

#include "tui/style/frame.hpp"
#include "tui/style/width.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::tui {
namespace {

using Rows = std::vector<std::string>;

TEST(WrapLinesTest, RowsKeepPrefixesAndIndentation) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string first, rest;
    Rows want;
  };
  const std::vector<Case> cases = {
      {"fits", "SSH:  ssh -F /h/c sandbox-1", 40, "", "      ", {"SSH:  ssh -F /h/c sandbox-1"}},
      {"wraps under the value", "SSH:  ssh -F /home/me/.tavro/ssh_1.conf sandbox-1", 32, "", "      ",
       {"SSH:  ssh -F", "      /home/me/.tavro/ssh_1.conf", "      sandbox-1"}},
      {"a word wider than the room is broken, not cut", "id: 0123456789abcdef", 10, "", "  ",
       {"id:", "  01234567", "  89abcdef"}},
      {"prefixes count toward the width", "one two three", 9, "* ", "  ", {"* one two", "  three"}},
      {"a detail line keeps its indentation on every row", "   Monitoring progress via id: corr-1234", 20, "  ",
       "    ", {"     Monitoring", "       progress via", "       id: corr-1234"}},
      {"empty lines stay empty", "a\n\nb", 10, "> ", "  ", {"> a", "", "  b"}},
      {"no width, no wrapping", "a long line", 0, "- ", "", {"- a long line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows rows = WrapLines(c.text, c.width, c.first, c.rest);
    EXPECT_EQ(rows, c.want);
    for (const auto& row : rows) {
      if (c.width > 0) {
        // Only checked when a width is given, because width 0 turns wrapping off and the row may
        // be as long as the text; DisplayWidth counts columns, so a row with "•" or other
        // multi-byte characters is measured by what it takes on screen.
        EXPECT_LE(DisplayWidth(row), c.width) << row;
      }
    }
  }
}

// At 80 columns all three hints fit on one row. At 40 the first two take 20 + 3 + 13 = 36 columns,
// and adding " • ctrl+c: quit" would make 51, so the third hint moves down. At 14 "enter: select
// action" is itself too wide and breaks at a space, and every other hint gets a row of its own. No
// hints give no rows.
TEST(JoinWrappedTest, HintsBreakBetweenKeys) {
  const std::vector<std::string> keys = {"enter: select action", "i: focus info", "ctrl+c: quit"};
  EXPECT_EQ(JoinWrapped(keys, " • ", 80), Rows{"enter: select action • i: focus info • ctrl+c: quit"});
  EXPECT_EQ(JoinWrapped(keys, " • ", 40), (Rows{"enter: select action • i: focus info", "ctrl+c: quit"}));
  EXPECT_EQ(JoinWrapped(keys, " • ", 14), (Rows{"enter: select", "action", "i: focus info", "ctrl+c: quit"}));
  EXPECT_EQ(JoinWrapped({}, " • ", 10), Rows{});
}

// The rows of a body "b0".."b<n-1>".
std::string Body(int n) {
  // Rows are joined with a line break before every row but the first, so there is no trailing
  // newline; Body(3) is "b0\nb1\nb2" and Body(0) is empty.
  std::string body;
  for (int i = 0; i < n; ++i) body += (i ? "\n" : "") + std::string("b") + std::to_string(i);
  return body;
}

// Each case traces the body's room. At height 5 with one top row and one bottom row, three body
// rows remain: b0..b2 from the start, b3..b5 when following the end, and b4..b6 for a focus of
// rows 5 and 6. With hints at height 6, the four rows left lose one to each hint, which leaves b3
// and b4 around focus row 4. With two header rows at height 3, the header loses T1 so that one
// body row fits.
TEST(FitFrameTest, TopAndBottomStayWhileTheBodyGivesWay) {
  struct Case {
    const char* name;
    Frame frame;
    int height;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"everything fits", {.top = "T", .body = Body(2), .bottom = "H"}, 10, "T\nb0\nb1\nH"},
      {"no height: nothing is cut", {.top = "T", .body = Body(5), .bottom = "H"}, 0, "T\nb0\nb1\nb2\nb3\nb4\nH"},
      {"the body's start shows", {.top = "T", .body = Body(6), .bottom = "H"}, 5, "T\nb0\nb1\nb2\nH"},
      {"a log shows its end", {.top = "T", .body = Body(6), .bottom = "H", .follow_end = true}, 5, "T\nb3\nb4\nb5\nH"},
      {"the focus is kept in sight",
       {.top = "T", .body = Body(8), .bottom = "H", .focus_first = 5, .focus_last = 6}, 5, "T\nb4\nb5\nb6\nH"},
      {"a focus above the window scrolls back",
       {.top = "T", .body = Body(8), .bottom = "H", .focus_first = 1, .focus_last = 1}, 5, "T\nb0\nb1\nb2\nH"},
      {"a focus taller than the room shows its start",
       {.top = "T", .body = Body(8), .bottom = "H", .focus_first = 2, .focus_last = 7}, 4, "T\nb2\nb3\nH"},
      {"hints say what is hidden",
       {.top = "T", .body = Body(8), .bottom = "H", .focus_first = 4, .focus_last = 4, .hint_above = "^", .hint_below = "v"},
       6, "T\n^\nb3\nb4\nv\nH"},
      {"no hint where nothing is hidden",
       {.top = "T", .body = Body(8), .bottom = "H", .focus_first = 0, .focus_last = 0, .hint_above = "^", .hint_below = "v"},
       6, "T\nb0\nb1\nb2\nv\nH"},
      {"a tiny window drops the header first", {.top = "T1\nT2", .body = Body(3), .bottom = "H"}, 3, "T2\nb0\nH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = FitFrame(c.frame, c.height);
    EXPECT_EQ(fitted, c.want);
    if (c.height > 0) {
      // Checked only when a height is given, because height 0 means the frame is returned uncut.
      EXPECT_LE(Height(fitted), c.height);
    }
  }
  // The room is the height minus the top's and the bottom's rows: 24 - 2 - 1 = 21. Height 0 gives
  // 0. At height 2 the top and bottom already need 3 rows, yet the body still gets one row.
  EXPECT_EQ(BodyRoom(24, "a\nb", "c"), 21);
  EXPECT_EQ(BodyRoom(0, "a", "b"), 0);
  EXPECT_EQ(BodyRoom(2, "a\nb", "c"), 1);
}

}  // namespace
}  // namespace tavro::tui
