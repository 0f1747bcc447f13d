// The demo program on this layer in a real terminal (a tmux pane): keys, frames,
// resizes, quitting, and the terminal given back however the program ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The demo's process id, read from its first line ("tui demo pid 1234").
std::string DemoPid(const std::string& screen) {
  const auto p = screen.find("tui demo pid ");
  if (p == std::string::npos) return {};
  std::string pid;
  for (std::size_t i = p + 13; i < screen.size() && std::isdigit(static_cast<unsigned char>(screen[i])); ++i) pid += screen[i];
  return pid;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    demo_ = BuildDir() + "/tavro_tui_demo";
    ASSERT_TRUE(base::Exists(demo_)) << demo_;
  }
  std::string demo_;
};

TEST_F(TmuxTest, DemoRunsInlineResizesAndGivesTheTerminalBack) {
  TmuxPane pane(80, 24);
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  const std::string before = pane.dir().Path("before");
  pane.Run("stty -g > " + before);
  ASSERT_TRUE(pane.WaitForPrompt());
  pane.Run("clear");
  ASSERT_TRUE(pane.WaitForPrompt());

  pane.Run(demo_);
  ASSERT_TRUE(pane.WaitForText("size 80x24")) << pane.Text();
  EXPECT_FALSE(pane.CursorVisible()) << "cursor shown while running";
  // Inline: the command line stays above the frame.
  EXPECT_EQ(pane.Screen()[0], "$ " + demo_);

  pane.Type("++");
  ASSERT_TRUE(pane.WaitForText("count: 2")) << pane.Text();
  pane.Keys({"Up"});
  ASSERT_TRUE(pane.WaitForText("last key: up"));
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("last key: esc"));
  pane.Type("é");
  ASSERT_TRUE(pane.WaitForText("last key: é"));

  // Narrower than the frame's rule: the frame is drawn again in place, cut to the width.
  pane.Resize(50, 20);
  ASSERT_TRUE(pane.WaitForText("size 50x20")) << pane.Text();
  std::this_thread::sleep_for(200ms);  // let the ticking frames settle after the resize
  std::string text = pane.Text();
  EXPECT_EQ(Count(text, "tui demo pid"), 1) << text;
  EXPECT_EQ(Count(text, "count: 2"), 1) << text;
  EXPECT_NE(text.find("\n" + std::string(50, '=') + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(51, '=')), std::string::npos) << text;

  pane.Resize(100, 30);
  ASSERT_TRUE(pane.WaitForText("size 100x30")) << pane.Text();
  std::this_thread::sleep_for(200ms);
  text = pane.Text();
  EXPECT_EQ(Count(text, "tui demo pid"), 1) << text;
  EXPECT_NE(text.find("\n" + std::string(70, '=') + "\n"), std::string::npos) << text;

  pane.Type("q");
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  // The last frame stays, with the prompt on the line after it.
  auto rows = pane.Screen();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[rows.size() - 2], "bye") << pane.Text();
  EXPECT_EQ(Count(pane.Text(), "tui demo pid"), 1);
  EXPECT_TRUE(pane.CursorVisible());

  // The shell works as before: echo is on and lines are read whole.
  pane.Run("echo done-$((40+2))");
  ASSERT_TRUE(pane.WaitForText("\ndone-42\n$")) << pane.Text();
  EXPECT_NE(pane.Text().find("$ echo done-$((40+2))"), std::string::npos) << "typed text not echoed";
  const std::string after = pane.dir().Path("after");
  pane.Run("stty -g > " + after);
  ASSERT_TRUE(pane.WaitForPrompt());
  EXPECT_EQ(base::ReadFile(after).value_or("a"), base::ReadFile(before).value_or("b"));
}

TEST_F(TmuxTest, TerminalIsRestoredWhenTheProgramIsKilledOrStopped) {
  TmuxPane pane(80, 24);
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  const std::string before = pane.dir().Path("before");
  pane.Run("stty -g > " + before);
  ASSERT_TRUE(pane.WaitForPrompt());

  // Stopped from outside, then continued in the foreground.
  pane.Run("clear; " + demo_);
  ASSERT_TRUE(pane.WaitForText("size 80x24")) << pane.Text();
  std::string pid = DemoPid(pane.Text());
  ASSERT_FALSE(pid.empty()) << pane.Text();
  ASSERT_TRUE(base::Run({{"kill", "-TSTP", pid}}).has_value());
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  EXPECT_TRUE(pane.CursorVisible()) << "cursor hidden while stopped";
  const std::string stopped = pane.dir().Path("stopped");
  pane.Run("stty -g > " + stopped);
  ASSERT_TRUE(pane.WaitForPrompt());
  EXPECT_EQ(base::ReadFile(stopped).value_or("a"), base::ReadFile(before).value_or("b"));
  pane.Run("fg");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return t.rfind("size 80x24") > t.rfind("fg"); })) << pane.Text();
  EXPECT_FALSE(pane.CursorVisible());
  pane.Type("+");
  ASSERT_TRUE(pane.WaitForText("count: 1")) << "keys after continuing: " << pane.Text();

  // Killed: the terminal comes back although the program never quit.
  ASSERT_TRUE(base::Run({{"kill", "-TERM", pid}}).has_value());
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  EXPECT_TRUE(pane.CursorVisible()) << "cursor left hidden";
  EXPECT_EQ(Count(pane.Text(), "count: 1"), 1) << "the last frame stays";
  const std::string after = pane.dir().Path("after");
  pane.Run("stty -g > " + after);
  ASSERT_TRUE(pane.WaitForPrompt());
  EXPECT_EQ(base::ReadFile(after).value_or("a"), base::ReadFile(before).value_or("b"));

  // std::terminate (an exception nobody caught) gives the terminal back too. The killed
  // run's frame is seen gone first, or it would pass for the new run's.
  pane.Run("clear");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return t.find("size 80x24") == std::string::npos; }))
      << pane.Text();
  pane.Run(demo_);
  ASSERT_TRUE(pane.WaitForText("size 80x24")) << pane.Text();
  EXPECT_FALSE(pane.CursorVisible());
  pane.Type("!");
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  EXPECT_TRUE(pane.CursorVisible()) << "cursor left hidden";
  const std::string terminated = pane.dir().Path("terminated");
  pane.Run("stty -g > " + terminated);
  ASSERT_TRUE(pane.WaitForPrompt());
  EXPECT_EQ(base::ReadFile(terminated).value_or("a"), base::ReadFile(before).value_or("b"));
}

TEST_F(TmuxTest, TerminalIsRestoredWhenTheProgramCrashes) {
  TmuxPane pane(80, 24);
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  const std::string before = pane.dir().Path("before");
  pane.Run("stty -g > " + before);
  ASSERT_TRUE(pane.WaitForPrompt());

  // Each way to crash, and the status the shell must see: the process still dies of it.
  const struct {
    std::string how;  // a signal sent from outside, or a key that makes the demo crash
    int status;
  } crashes[] = {
      {"SEGV", 128 + SIGSEGV}, {"BUS", 128 + SIGBUS}, {"FPE", 128 + SIGFPE}, {"ILL", 128 + SIGILL},
      {"ABRT", 128 + SIGABRT}, {"key s", 128 + SIGSEGV}, {"key w", 128 + SIGSEGV}, {"key o", 128 + SIGSEGV},
  };
  for (const auto& crash : crashes) {
    SCOPED_TRACE(crash.how);
    // The screen is cleared first and seen cleared, so the previous run's frame (and its
    // pid) cannot be mistaken for this run's.
    pane.Run("clear");
    ASSERT_TRUE(pane.WaitFor([](const std::string& t) { return t.find("size 80x24") == std::string::npos; }))
        << pane.Text();
    pane.Run("ulimit -c 0; " + demo_ + "; echo status=$?");
    ASSERT_TRUE(pane.WaitForText("size 80x24")) << pane.Text();
    EXPECT_FALSE(pane.CursorVisible());
    if (crash.how.starts_with("key ")) {
      pane.Type(crash.how.substr(4));
    } else {
      const std::string pid = DemoPid(pane.Text());
      ASSERT_FALSE(pid.empty()) << pane.Text();
      ASSERT_TRUE(base::Run({{"kill", "-" + crash.how, pid}}).has_value());
    }
    ASSERT_TRUE(pane.WaitForText("status=" + std::to_string(crash.status))) << pane.Text();
    ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
    EXPECT_TRUE(pane.CursorVisible()) << "cursor left hidden";
    const std::string after = pane.dir().Path("after");
    pane.Run("stty -g > " + after);
    ASSERT_TRUE(pane.WaitForPrompt());
    EXPECT_EQ(base::ReadFile(after).value_or("a"), base::ReadFile(before).value_or("b"));
  }
}

TEST_F(TmuxTest, LinesPrintedAboveTheFrameLeaveTheFrameWholeBelowThem) {
  TmuxPane pane(80, 24);
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  pane.Run("clear; " + demo_);
  ASSERT_TRUE(pane.WaitForText("size 80x24")) << pane.Text();
  const std::string pid = DemoPid(pane.Text());

  pane.Type("+p");
  ASSERT_TRUE(pane.WaitForText("printed 1")) << pane.Text();
  pane.Type("P");  // printed from a worker thread while frames keep ticking
  ASSERT_TRUE(pane.WaitForText("and its second line")) << pane.Text();
  pane.Type("+");
  ASSERT_TRUE(pane.WaitForText("count: 2")) << pane.Text();

  std::vector<std::string> expected = {
      "printed 1",
      "printed from a worker 2",
      "and its second line",
      "tui demo pid " + pid,
      "size 80x24",
      "count: 2",
      "last key: +",
      std::string(70, '='),
  };
  auto rows = pane.UsedRows();
  ASSERT_EQ(rows.size(), expected.size() + 1) << pane.Text();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
  EXPECT_NE(rows.back().find("ticks "), std::string::npos) << rows.back();

  pane.Type("q");
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  rows = pane.UsedRows();
  ASSERT_GE(rows.size(), expected.size() + 1);
  expected[6] = "last key: q";
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
  EXPECT_EQ(rows[expected.size()], "bye");
}

}  // namespace
}  // namespace tavro::testing
