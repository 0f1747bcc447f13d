// Spinner, viewport, help line and fuzzy ranking.

#include <gtest/gtest.h>

#include "tui/headless.hpp"
#include "tui/widgets/fuzzy.hpp"
#include "tui/widgets/help.hpp"
#include "tui/widgets/spinner.hpp"
#include "tui/widgets/viewport.hpp"
#include "widget_test_util.hpp"

namespace tavro::tui {
namespace {

using testing::ViewLines;

// Tests four small widgets, mostly through the Headless driver. The spinner advances one frame for
// each tagged tick. It ignores ticks from other spinners and duplicate ticks, so extra chains do
// not speed it up. The viewport scrolls by keys and always draws exactly its width and height. The
// help line joins enabled bindings and cuts them to a width. Fuzzy ranking orders
// ordered-subsequence matches with exact ones first.
TEST(SpinnerTest, DotFramesAdvanceEveryHundredMilliseconds) {
  Headless h{Spinner()};
  const std::vector<std::string> frames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  EXPECT_EQ(h.View(), frames[0]);
  h.Init();  // the first tick is immediate
  h.Deliver();
  EXPECT_EQ(h.View(), frames[1]);
  ASSERT_EQ(h.runner().PendingTimers(), 1u);
  // Once the first frame has moved, the spinner keeps one timer pending, due in 100 ms.
  EXPECT_EQ(h.runner().NextTimerIn(), std::chrono::milliseconds(100));
  // The index runs from 2 up to size + 1, so the modulo wraps. i = 8 expects frames[0] and i = 9
  // expects frames[1], which shows the eight frames repeat.
  for (std::size_t i = 2; i < frames.size() + 2; ++i) {
    h.Tick();
    EXPECT_EQ(h.View(), frames[i % frames.size()]);
  }
}

TEST(SpinnerTest, ForeignAndStaleTicksAreIgnored) {
  Spinner a;
  Spinner b;
  // Each spinner gets its own ID, and its ticks carry that ID.
  ASSERT_NE(a.ID(), b.ID());
  Headless h(a);
  h.Init();
  h.Deliver();
  const std::string frame = h.View();
  // Send returns false here because the spinner ignores a tick that carries another spinner's ID.
  EXPECT_FALSE(h.Send(SpinnerTickMsg{b.ID(), 0})) << "another spinner's tick";
  EXPECT_EQ(h.View(), frame);

  // A second chain started while one runs: both ticks carry the same tag, the first
  // one taken moves the spinner and the other is dropped, so the speed stays the same.
  h.runner().Run(h.model().Tick());
  h.runner().Run(h.model().Tick());
  EXPECT_EQ(h.Deliver(), 2u);
  EXPECT_EQ(h.runner().PendingTimers(), 2u) << "the running chain and one restart";
  h.Tick();
  EXPECT_EQ(h.runner().PendingTimers(), 1u) << "one chain left after a round";
}

TEST(SpinnerTest, StyleColoursTheFrame) {
  Spinner s;
  s.SetStyle(Style().Foreground("205"));
  // Under the 256-colour profile, palette colour 205 becomes a 38;5;205 foreground code with a
  // reset after the frame.
  EXPECT_EQ(s.GetStyle().Render(s.Frame(), ColorEnv{ColorProfile::kAnsi256, true}), "\x1b[38;5;205m⣾ \x1b[0m");
}

TEST(ViewportTest, ScrollKeys) {
  // The viewport is 20 cells wide and 5 lines tall. With 30 content lines, the furthest offset is
  // 30 - 5 = 25.
  Viewport v(20, 5);
  std::string content;
  for (int i = 0; i < 30; ++i) content += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
  v.SetContent(content);
  Headless h(v);
  struct Step {
    std::string key;
    int y;
  };
  // Whole-page keys (pgdown, f, space, pgup, b) move by the height of 5. Half-page keys (d,
  // ctrl+d, u, ctrl+u) move by 2. Offsets are clamped to 0 and 25, so up at the top and down at
  // the bottom change nothing.
  const std::vector<Step> steps = {
      {"down", 1}, {"j", 2},   {"up", 1},  {"k", 0},  {"up", 0},     {"pgdown", 5}, {"f", 10}, {" ", 15},
      {"pgup", 10}, {"b", 5},  {"d", 7},   {"ctrl+d", 9}, {"u", 7}, {"ctrl+u", 5}, {"end", 25}, {"down", 25},
      {"home", 0}, {"G", 25},  {"g", 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    h.Key(s.key);
    EXPECT_EQ(h.model().YOffset(), s.y);
  }
  EXPECT_TRUE(h.model().AtTop());
  h.Key("end");
  EXPECT_TRUE(h.model().AtBottom());
  EXPECT_DOUBLE_EQ(h.model().ScrollPercent(), 1.0);
}

TEST(ViewportTest, ViewIsExactlyTheSize) {
  Viewport v(6, 3);
  v.SetContent("short\na line longer than six\n漢字漢字");
  // Each line is padded or cut to 6 cells. Wide characters count two cells each, so 漢字漢 fills the
  // 6 cells exactly.
  EXPECT_EQ(v.View(), "short \na line\n漢字漢");
  v.SetContent("one");
  EXPECT_EQ(v.View(), "one   \n      \n      ");
  v.SetContent("0\n1\n2\n3\n4\n5");
  v.GotoBottom();
  // Six lines in a 3-line view put the bottom offset at 6 - 3 = 3.
  EXPECT_EQ(v.YOffset(), 3);
  v.SetContent("0\n1");
  EXPECT_EQ(v.YOffset(), 0) << "a position past the new end is pulled back";
}

TEST(HelpTest, ShortViewJoinsBindings) {
  Help help;
  // Bind({"x"}) has no help text, and the expected output shows the short view leaves such a
  // binding out.
  std::vector<KeyBinding> bindings = {Bind({"up", "k"}, "↑/k", "up"), Bind({"down", "j"}, "↓/j", "down"),
                                      Bind({"x"}), Bind({"q"}, "q", "quit")};
  EXPECT_EQ(StripAnsi(help.ShortView(bindings)), "↑/k up • ↓/j down • q quit");
  bindings[1].enabled = false;
  EXPECT_EQ(StripAnsi(help.ShortView(bindings)), "↑/k up • q quit");
  help.SetWidth(12);
  bindings[1].enabled = true;
  // At a width of 12 cells, only the first binding fits, and an ellipsis marks the part cut off.
  EXPECT_EQ(StripAnsi(help.ShortView(bindings)), "↑/k up …");
  EXPECT_TRUE(bindings[0].Matches(KeyMsg{"k"}));
  // The second KeyMsg field marks a paste, and bindings match only real key presses.
  EXPECT_FALSE(bindings[0].Matches(KeyMsg{"k", true})) << "a paste is not a key press";
}

TEST(FuzzyTest, FindsOrderedSubsequencesBestFirst) {
  const std::vector<std::string> targets = {"espocrm", "Gitea", "gitea-runner", "digital", "GIT"};
  // "git" is an ordered subsequence of every target except "espocrm", which gives four matches.
  // Each match refers back to its target by index.
  auto matches = FuzzyFind("git", targets);
  std::vector<std::string> found;
  for (const auto& m : matches) found.push_back(targets[m.index]);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], "GIT") << "an exact, whole match first";
  EXPECT_EQ(found.back(), "digital") << "a match inside a word last";
  EXPECT_TRUE(FuzzyFind("", targets).empty());
  EXPECT_TRUE(FuzzyFind("tig", {"git"}).empty()) << "order matters";
  EXPECT_EQ(FuzzyFind("ÉCO", {"écoute"}).size(), 1u) << "case folding beyond ASCII";
  // positions holds the indices of the matched characters: a at 0 and c at 2.
  EXPECT_EQ(FuzzyFind("ac", {"abc"})[0].positions, (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace tavro::tui
