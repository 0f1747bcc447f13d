// The real program in a terminal (a tmux pane) with its own HOME and working directory:
// the warning without an API key, the menus with one, and the terminal left usable.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "cli/components/header.hpp"
#include "cli/components/version.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {
namespace {

// Runs the built binary in a real tmux pane. It is skipped where tmux is missing, and fails early
// when the binary does not exist.
class ShellTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(base::Exists(TavroBinary())) << TavroBinary();
  }

  // A 100 by 40 pane with its own HOME and working directory. The three TAVRO_ variables are
  // unset, so only a .env file in work_ can supply a key or a URL.
  TmuxPaneOptions Options() const {
    return TmuxPaneOptions{.width = 100,
                           .height = 40,
                           .cwd = work_.path(),
                           .home = home_.path(),
                           .unset = {"TAVRO_API_KEY", "TAVRO_BASE_URL", "TAVRO_HUB_API_URL"}};
  }

  // Starts tavro on a cleared screen, after saving the terminal settings to `before`.
  void Start(TmuxPane& pane) {
    ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
    // stty -g prints the settings in a form that can later be compared as plain text.
    pane.Run("stty -g > " + Before());
    ASSERT_TRUE(pane.WaitForPrompt());
    // clear puts the command line on the pane's first row, which the inline-drawing check relies
    // on.
    pane.Run("clear");
    ASSERT_TRUE(pane.WaitForPrompt());
    pane.Run(TavroBinary());
  }

  // The shell after the program: it ended with status 0, cursor shown, settings as
  // before, lines echoed and read.
  void ExpectUsableShell(TmuxPane& pane) {
    EXPECT_TRUE(pane.CursorVisible());
    // $? read right after the program is its exit status.
    pane.Run("echo status-$?");
    EXPECT_TRUE(pane.WaitForText("\nstatus-0\n")) << pane.Text();
    const std::string after = home_.Path("stty-after");
    pane.Run("stty -g > " + after);
    ASSERT_TRUE(pane.WaitForPrompt());
    // The two fallbacks differ, so a missing file on either side counts as a mismatch rather than
    // an equal pair.
    EXPECT_EQ(base::ReadFile(after).value_or("a"), base::ReadFile(Before()).value_or("b"));
    pane.Run("echo shell-$((40+2))");
    // Arithmetic expansion shows the shell both echoed the typed line and ran it; the prompt after
    // it shows the shell is ready again.
    EXPECT_TRUE(pane.WaitForText("\nshell-42\n$")) << pane.Text();
  }

  std::string Before() const { return home_.Path("stty-before"); }
  // The header's second line.
  std::string VersionLine() const {
    // The version text, then the working directory, as the header prints them.
    return cli::HeaderVersionText(cli::Version, cli::GitCommit) + " · " + work_.path();
  }

  TempDir home_;
  TempDir work_;
};

TEST_F(ShellTmuxTest, WithoutAnAPIKeyTheWarningShowsAndAnyKeyEndsTheProgram) {
  TmuxPane pane(Options());
  Start(pane);
  ASSERT_TRUE(pane.WaitForText("Press any key to exit...")) << pane.Text();
  const std::string text = pane.Text();
  EXPECT_NE(text.find("⚠  TAVRO_API_KEY is not set"), std::string::npos) << text;
  EXPECT_NE(text.find("export TAVRO_API_KEY=your-api-key-here"), std::string::npos) << text;
  EXPECT_NE(text.find(VersionLine()), std::string::npos) << text;
  // The cursor stays hidden while the program runs; ExpectUsableShell later checks that it is
  // shown again.
  EXPECT_FALSE(pane.CursorVisible());

  pane.Type("x");
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  EXPECT_NE(pane.Text().find("Press any key to exit..."), std::string::npos) << "the last frame stays";
  ExpectUsableShell(pane);
}

TEST_F(ShellTmuxTest, WithAKeyFromDotEnvTheMenusWorkAndCtrlCLeavesBye) {
  // Port 9 on localhost is only shown, never reached, on these screens. The key is twelve
  // characters, so the masked form hides all but 1234.
  work_.Write(".env", "TAVRO_API_KEY=abcdefgh1234\nTAVRO_BASE_URL=http://127.0.0.1:9/api\n");
  TmuxPane pane(Options());
  Start(pane);
  ASSERT_TRUE(pane.WaitForText("Main Menu")) << pane.Text();
  std::string text = pane.Text();
  EXPECT_NE(text.find(VersionLine()), std::string::npos) << text;
  EXPECT_NE(text.find("Launch Environment"), std::string::npos) << text;
  // Row 0 is still the command line: the program draws below it instead of taking over the whole
  // screen.
  EXPECT_EQ(pane.Screen()[0], "$ " + TavroBinary()) << "drawn inline, below the command line";

  // Configuration and back.
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("API Key:")) << pane.Text();
  ASSERT_TRUE(pane.WaitForText("Press 'esc' or 'q' to go back")) << pane.Text();
  text = pane.Text();
  EXPECT_NE(text.find("********1234"), std::string::npos) << text;
  EXPECT_EQ(text.find("abcdefgh"), std::string::npos) << "the key is never shown in full";
  EXPECT_NE(text.find("http://127.0.0.1:9/api"), std::string::npos) << text;
  EXPECT_EQ(text.find("Main Menu"), std::string::npos) << text;
  pane.Type("q");
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
    return t.find("Main Menu") != std::string::npos && t.find("API Key:") == std::string::npos;
  })) << pane.Text();

  // The launch menu, and back with esc.
  pane.Keys({"Up", "Enter"});
  ASSERT_TRUE(pane.WaitForText("Enter: Select • Esc: Back to Main Menu")) << pane.Text();
  text = pane.Text();
  EXPECT_NE(text.find("Launch Blank VM"), std::string::npos) << text;
  EXPECT_NE(text.find("Please create config first or start with a blank VM (unavailable)"), std::string::npos) << text;
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitFor([](const std::string& t) {
    return t.find("Main Menu") != std::string::npos && t.find("Launch Blank VM") == std::string::npos;
  })) << pane.Text();

  // After ctrl+c the only used rows are the command, the bye line and a new prompt: the bye frame
  // replaces the menu's rows.
  pane.Keys({"C-c"});
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  const std::vector<std::string> want = {"$ " + TavroBinary(), "bye!", "$"};
  EXPECT_EQ(pane.UsedRows(), want) << pane.Text();
  ExpectUsableShell(pane);
}

}  // namespace
}  // namespace tavro::testing
