// Lines printed above the inline frame: they stay on screen above it, and the frame is
// drawn whole below them, whatever state the renderer was in.

#include <gtest/gtest.h>

#include "renderer_rig.hpp"
#include "tui/headless.hpp"

namespace tavro::tui {
namespace {

using testing_rig::Rig;
using testing_rig::Rows;

TEST(PrintAboveTest, LinesGoAboveTheFrameWhichIsDrawnAgainBelowThem) {
  Rig rig(12, 40);
  rig.Draw("header\ncount 1\nfooter");
  rig.Print("one\n\nthree\n");  // a final newline adds no empty line; inner ones stay
  rig.Draw("header\ncount 1\nfooter");  // the same frame as before is still drawn
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "one", "", "three", "header", "count 1", "footer"}));
  EXPECT_EQ(rig.term.CursorRow(), 6);

  // The frame diffs as usual afterwards, and shrinking still erases below it.
  rig.Draw("header\ncount 2");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "one", "", "three", "header", "count 2"}));
}

TEST(PrintAboveTest, PrintingBeforeAnyFrameOrAfterAResizeKeepsEverything) {
  Rig rig(12, 40);
  rig.Print("early");
  rig.Draw("frame a\nframe b");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "early", "frame a", "frame b"}));

  rig.term.Resize(12, 30);
  rig.renderer.Resize(30, 12);
  rig.Print("after resize");
  rig.Draw("frame a\nframe b");
  EXPECT_EQ(rig.term.Rows(), (Rows{"$ demo", "early", "after resize", "frame a", "frame b"}));
}

TEST(PrintAboveTest, PrintedLinesScrollUpWhenTheScreenIsFull) {
  Rig rig(4, 20);
  rig.Draw("f1\nf2");
  rig.Print("p1\np2\np3");
  rig.Draw("f1\nf2");
  EXPECT_EQ(rig.term.Rows(), (Rows{"p2", "p3", "f1", "f2"}));
  EXPECT_EQ(rig.term.Scrollback(), (Rows{"$ demo", "p1"}));
}

TEST(PrintAboveTest, AFrameAtTheTopOfTheScreenIsNotClearedAsAScreen) {
  // A screen-tall frame starts in the top-left corner. Erasing from there down is what
  // terminals take for a cleared screen and copy into their scrollback (tmux does), so
  // each print would leave a copy of the frame there. The frame's first row is erased
  // on its own and the rest from the row below.
  Rig rig(4, 20, false);
  rig.Draw("f1\nf2\nf3\nf4");
  const std::string bytes = rig.Print("p1\np2");
  EXPECT_EQ(bytes.find("\r\x1b[J"), std::string::npos) << bytes;
  rig.Draw("f1\nf2\nf3\nf4");
  EXPECT_EQ(rig.term.Rows(), (Rows{"f1", "f2", "f3", "f4"}));
  EXPECT_EQ(rig.term.Scrollback(), (Rows{"p1", "p2"}));
}

TEST(PrintAboveTest, HeadlessDriverKeepsPrintsApartFromMessages) {
  struct Printing {
    Cmd Init() { return Println("from init"); }
    Cmd Update(const Msg&) { return {}; }
    std::string View() const { return ""; }
  };
  Headless<Printing> h(Printing{});
  h.Init();
  h.runner().Printer()("from a worker");
  EXPECT_EQ(h.Printed(), (std::vector<std::string>{"from init", "from a worker"}));
  EXPECT_TRUE(h.Messages().empty());
}

}  // namespace
}  // namespace tavro::tui
