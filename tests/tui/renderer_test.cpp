// The inline renderer, checked through the screen a terminal emulator shows.

#include "tui/renderer.hpp"

#include <gtest/gtest.h>

#include "tui/output.hpp"
#include "renderer_rig.hpp"

namespace tavro::tui {
namespace {

using testing_rig::Rig;
using testing_rig::Rows;


TEST(RendererTest, DrawsBelowThePromptAndRestsOnTheLastLine) {
  Rig rig(10, 40);
  rig.Draw("first\nsecond\nthird");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "first", "second", "third"}));
  EXPECT_EQ(rig.term.CursorRow(), 3);
  EXPECT_EQ(rig.term.CursorCol(), 0);
}

TEST(RendererTest, RewritesOnlyChangedLinesAndSkipsIdenticalFrames) {
  Rig rig(10, 40);
  rig.Draw("header\ncount 1\nfooter");
  const std::string bytes = rig.Draw("header\ncount 2\nfooter");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "header", "count 2", "footer"}));
  EXPECT_EQ(bytes.find("header"), std::string::npos) << "unchanged line rewritten";
  EXPECT_EQ(bytes.find("footer"), std::string::npos) << "unchanged line rewritten";
  EXPECT_NE(bytes.find("count 2"), std::string::npos);

  EXPECT_EQ(rig.Draw("header\ncount 2\nfooter"), "") << "identical frame redrawn";
  EXPECT_EQ(rig.term.CursorRow(), 3);
}

TEST(RendererTest, ShortLinesEraseWhatWasThere) {
  Rig rig(10, 40);
  rig.Draw("a long line of text\nsecond line here");
  rig.Draw("short\nsecond line here");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "short", "second line here"}));
}

TEST(RendererTest, ShrinkingFrameErasesBelowAndGrowingFrameScrolls) {
  Rig rig(6, 30);
  rig.Draw("1\n2\n3\n4");
  rig.Draw("1\n2");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "1", "2"}));
  EXPECT_EQ(rig.term.CursorRow(), 2);

  // Growing past the bottom scrolls the prompt away, not the frame.
  rig.Draw("1\n2\n3\n4\n5\n6");
  EXPECT_EQ(rig.term.Rows(), (Rows{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(rig.term.Scrollback(), (Rows{"$ demo"}));
  rig.Draw("1\nX\n3\n4\n5\n6");
  EXPECT_EQ(rig.term.Rows(), (Rows{"1", "X", "3", "4", "5", "6"}));
}

TEST(RendererTest, ShrinkingByOneLineErasesTheOldLastLine) {
  // The cursor rests on the old last line, so this is the one row that erasing "below
  // the new frame" must not skip.
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    Rows rows;
    int cursor_row;  // the new frame's last line
  };
  const std::vector<Case> cases = {
      {"unchanged lines above", "1\n2\n3", "1\n2", {"$ demo", "1", "2"}, 2},
      {"changed line above", "1\n2\n3", "1\nX", {"$ demo", "1", "X"}, 2},
      {"two lines to one", "top\nbottom", "top", {"$ demo", "top"}, 1},
      {"down to an empty line", "a\nb", "", {"$ demo"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(8, 30);
    rig.Draw(c.before);
    rig.Draw(c.after);
    EXPECT_EQ(rig.term.Rows(), c.rows);
    EXPECT_EQ(rig.term.CursorRow(), c.cursor_row);
  }
}

TEST(RendererTest, OverWideLinesAreCutWithoutBreakingEscapesOrWideCharacters) {
  Rig rig(5, 10);
  // 4 wide characters = 8 columns, then a fifth that would straddle the edge.
  rig.Draw("ab漢字漢字漢\n\x1b[1;31mred text that is long\x1b[0m\nnext");
  EXPECT_EQ(rig.term.Row(1), "ab漢字漢字");
  EXPECT_EQ(rig.term.Row(2), "red text t");
  EXPECT_EQ(rig.term.Row(3), "next") << "a cut escape sequence or an unclosed style leaked";
  // Nothing wrapped onto extra rows.
  EXPECT_EQ(rig.term.Rows().size(), 4u);
}

TEST(RendererTest, FrameTallerThanTheTerminalKeepsItsLastLines) {
  Rig rig(4, 20, false);
  rig.Draw("l1\nl2\nl3\nl4\nl5\nl6");
  EXPECT_EQ(rig.term.Rows(), (Rows{"l3", "l4", "l5", "l6"}));
  rig.Draw("l1\nl2\nl3\nl4\nl5\nl7");
  EXPECT_EQ(rig.term.Rows(), (Rows{"l3", "l4", "l5", "l7"}));
  rig.Draw("m1\nm2");
  EXPECT_EQ(rig.term.Rows(), (Rows{"m1", "m2"}));
}

TEST(RendererTest, AFrameTallerThanTheTerminalThatGrowsScrollsInsteadOfRewritingEveryRow) {
  Rig rig(6, 30, false);
  std::string frame = "timer 1";
  for (int i = 1; i <= 8; ++i) frame += "\nstatus line " + std::to_string(i);
  rig.Draw(frame);
  // One line more, and the newest of the old ones changed (a spinner gone).
  frame.replace(frame.rfind("status line 8"), 13, "done line 8");
  const std::string bytes = rig.Draw(frame + "\nstatus line 9");
  EXPECT_EQ(rig.term.Rows(), (Rows{"status line 4", "status line 5", "status line 6", "status line 7", "done line 8",
                                   "status line 9"}));
  EXPECT_EQ(rig.term.CursorRow(), 5);
  EXPECT_EQ(bytes.find("status line 5"), std::string::npos) << "a row that only moved was rewritten";
  EXPECT_NE(bytes.find("done line 8"), std::string::npos);

  // Two lines at once, then a frame that only changes in place.
  rig.Draw(frame + "\nstatus line 9\nstatus line 10\nstatus line 11");
  EXPECT_EQ(rig.term.Rows(), (Rows{"status line 6", "status line 7", "done line 8", "status line 9", "status line 10",
                                   "status line 11"}));
  rig.Draw(frame + "\nstatus line 9\nstatus line 10\nstatus line 12");
  EXPECT_EQ(rig.term.Rows().back(), "status line 12");
  EXPECT_EQ(rig.term.Rows().front(), "status line 6");
}

TEST(RendererTest, AFrameWithAPinnedHeaderKeepsItOutOfTheScrollback) {
  // A screen-tall frame whose body moves up under a header that stays: rewriting the
  // body in place, not scrolling, else every change pushes a header row into the scrollback.
  Rig rig(5, 30, false);
  const auto frame = [](int first) {
    std::string f = "header\n  elapsed";
    for (int i = first; i < first + 3; ++i) f += "\nline " + std::to_string(i);
    return f;
  };
  rig.Draw(frame(1));
  for (int first = 2; first <= 6; ++first) rig.Draw(frame(first));
  EXPECT_EQ(rig.term.Rows(), (Rows{"header", "  elapsed", "line 6", "line 7", "line 8"}));
  EXPECT_TRUE(rig.term.Scrollback().empty()) << rig.term.Scrollback().front();
}

TEST(RendererTest, ResizeRepaintsTheWholeFrameInPlace) {
  Rig rig(10, 40);
  rig.Draw("title\nbody that is fairly long\nend");
  rig.Resize(10, 60);
  const std::string bytes = rig.Draw("title\nbody that is fairly long\nend");
  EXPECT_NE(bytes.find("title"), std::string::npos) << "no full repaint after resize";
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "title", "body that is fairly long", "end"}));

  // Narrower, with lines that still fit: drawn in the same place.
  rig.Resize(10, 30);
  rig.Draw("title\nnarrow body\nend");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "title", "narrow body", "end"}));

  // Narrower than a line: the line is cut to the new width.
  rig.Resize(10, 8);
  rig.Draw("title\nnarrow body\nend");
  EXPECT_EQ(rig.term.Row(2), "narrow b");
  EXPECT_EQ(rig.term.Row(0), "$ demo");
}

TEST(RendererTest, ResizeOnAReflowingTerminalFindsTheMovedTop) {
  // A terminal that rewraps: after narrowing to 10 columns the 15-column line takes two
  // rows, so the frame's top is three rows above the cursor, not two.
  CaptureSink sink;
  Renderer renderer(sink, 20, 10, true);
  renderer.Render("top\n0123456789abcde\nend");
  sink.Take();
  renderer.Resize(10, 10);
  renderer.Render("top\n0123456789\nend");
  const std::string bytes = sink.Take();
  EXPECT_EQ(bytes.rfind("\x1b[3A\r\x1b[K", 0), 0u) << bytes;
}

TEST(RendererTest, FinishLeavesTheFrameAndPutsTheCursorBelow) {
  {
    Rig rig(10, 40);
    rig.Draw("last frame\nbye");
    rig.renderer.Finish();
    rig.term.Feed(rig.sink.Take());
    rig.term.Feed("$ ");
    EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "last frame", "bye", "$"}));
  }
  {
    // A frame that ends with a line break already has its blank last line.
    Rig rig(10, 40);
    rig.Draw("bye!\n");
    rig.renderer.Finish();
    rig.term.Feed(rig.sink.Take());
    rig.term.Feed("$ next");
    EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "bye!", "$ next"}));
  }
}

TEST(RendererTest, ResetDrawsAfreshBelowWhateverWasWritten) {
  Rig rig(10, 40);
  rig.Draw("frame\nline");
  // The program was suspended; the shell wrote below the frame.
  rig.term.Feed("\r\n[1]+ Stopped\r\n$ fg\r\n");
  rig.renderer.Reset();
  rig.Draw("frame\nline");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "frame", "line", "[1]+ Stopped", "$ fg", "frame", "line"}));
}

}  // namespace
}  // namespace tavro::tui
