// The menus and the configuration screen on their own: keys, what they emit, list
// sizes, views (escape codes stripped).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/screens/advanced_menu.hpp"
#include "cli/screens/config_screen.hpp"
#include "cli/screens/launch_menu.hpp"
#include "cli/screens/main_menu.hpp"
#include "cli/screens/sim_launch_options.hpp"
#include "sdk/settings.hpp"
#include "shell_fixture.hpp"
#include "tui/style/width.hpp"

namespace tavro::testing {
namespace {

using cli::NavigateMsg;

// A fixed simulator for the launch options menu, so its launch and artifact messages can be named
// "espocrm" in the table.
sdk::SimulatorListItem Espo() {
  sdk::SimulatorListItem sim;
  sim.ID = 7;
  sim.Name = "espocrm";
  sim.Enabled = true;
  return sim;
}

// What a menu's answer to a key does, in words a table can hold.
std::string Outcome(const tui::Cmd& cmd) {
  // Quit is checked before messages are collected; otherwise the command is reduced to one phrase:
  // nothing, several messages, or a description of its single message.
  if (Quits(cmd)) return "quit";
  const auto msgs = tui::CollectMessages(cmd);
  if (msgs.empty()) return "nothing";
  if (msgs.size() > 1) return "several messages";
  const tui::Msg& msg = msgs[0];
  // For a navigation, the target view's name, e.g. "navigate ViewConfig".
  if (const auto* m = msg.As<NavigateMsg>()) return std::string("navigate ") + cli::ViewStateName(m->view);
  if (const auto* m = msg.As<cli::executeAdvancedActionMsg>()) return "action " + m->action;
  if (const auto* m = msg.As<cli::navigateToArtifactIDMsg>()) {
    return "artifact id for " + (m->simulator ? m->simulator->Name : "none");
  }
  if (const auto* m = msg.As<cli::launchEnvironmentMsg>()) {
    // A launch counts as pinned when any of artifact ID, version or dataset is set; Launch Latest
    // sets none, giving "latest".
    const bool pinned = m->artifactID || m->version || m->dataset;
    return "launch " + (m->simulator ? m->simulator->Name : "none") + (pinned ? " pinned" : " latest");
  }
  // Any other single message type, so an unexpected one still fails the comparison with readable
  // text.
  return "another message";
}

// Which menu a table row drives; each value maps to a constructor in Press and Sizes.
enum class Menu { kMain, kLaunch, kSimLaunchOptions, kAdvanced };

const char* MenuName(Menu menu) {
  switch (menu) {
    case Menu::kMain: return "main menu";
    case Menu::kLaunch: return "launch menu";
    case Menu::kSimLaunchOptions: return "simulator launch options";
    case Menu::kAdvanced: return "advanced menu";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// Every menu freshly built, driven the same way.
class MenusTest : public ShellTest {
 protected:
  // What the last of `keys` makes the menu do.
  std::string Press(Menu menu, const std::vector<std::string_view>& keys) {
    // Each call builds a fresh model, so rows share no cursor or other state; the launch and
    // simulator launch menus also need the fixture's client.
    switch (menu) {
      case Menu::kMain: return Press(cli::NewMainMenuModel(), keys);
      case Menu::kLaunch: return Press(cli::NewLaunchModel(Client()), keys);
      case Menu::kSimLaunchOptions: return Press(cli::NewSimLaunchOptionsModel(Client(), Espo()), keys);
      case Menu::kAdvanced: return Press(cli::NewAdvancedMenuModel(), keys);
    }
    // Not reached for the named enumerators; an empty outcome would fail any row.
    return {};
  }

  // The list's size as built and after the window became `width` x `height`:
  // "80x15 -> 120x15".
  std::string Sizes(Menu menu, int width, int height) {
    switch (menu) {
      case Menu::kMain:
        // Each case passes the model's list accessor as a member pointer, so one template reads
        // any of the four lists.
        return Sizes(cli::NewMainMenuModel(), &cli::MainMenuModel::Choices, width, height);
      case Menu::kLaunch:
        return Sizes(cli::NewLaunchModel(Client()), &cli::LaunchModel::OptionsList, width, height);
      case Menu::kSimLaunchOptions:
        return Sizes(cli::NewSimLaunchOptionsModel(Client(), Espo()), &cli::SimLaunchOptionsModel::List, width, height);
      case Menu::kAdvanced:
        return Sizes(cli::NewAdvancedMenuModel(), &cli::AdvancedMenuModel::ActionList, width, height);
    }
    return {};
  }

 private:
  template <typename M>
  static std::string Press(M model, const std::vector<std::string_view>& keys) {
    tui::Headless<M> h(std::move(model));
    tui::Cmd last;
    // Every key goes through the headless runner in order, but only the last key's command is
    // kept; earlier keys only move the cursor.
    for (auto key : keys) last = h.Key(key);
    return Outcome(last);
  }

  template <typename M>
  static std::string Sizes(M model, const tui::List& (M::*list)() const, int width, int height) {
    tui::Headless<M> h(std::move(model));
    // Reads the list anew on each call, so the second call sees the size the resize applied.
    const auto size = [&] {
      const tui::List& l = (h.model().*list)();
      return std::to_string(l.Width()) + "x" + std::to_string(l.Height());
    };
    const std::string built = size();
    // A resize must produce no command, only change the list's size.
    EXPECT_FALSE(h.Resize(width, height)) << "a resize yields no command";
    return built + " -> " + size();
  }
};

TEST_F(MenusTest, KeysOnEachMenuAndWhatTheyDo) {
  // The launch menu's second item is there only with a project file.
  work_.Write("tavro-config.yml", "service: app\n");
  struct Case {
    Menu menu;
    std::vector<std::string_view> keys;
    std::string want;
  };
  // The main menu has three items, and "j" moves down like "down". The advanced menu lists seven
  // actions before its last entry, which "end" reaches; that entry, like esc, goes back to the VM
  // info view, while q there quits.
  const std::vector<Case> cases = {
      {Menu::kMain, {"enter"}, "navigate ViewLaunchEnvironment"},
      {Menu::kMain, {"down", "enter"}, "navigate ViewConfig"},
      {Menu::kMain, {"j", "j", "enter"}, "quit"},
      {Menu::kMain, {"q"}, "quit"},
      {Menu::kMain, {"esc"}, "quit"},

      {Menu::kLaunch, {"enter"}, "navigate ViewVMConfig"},
      {Menu::kLaunch, {"down", "enter"}, "navigate ViewTavroConfig"},
      {Menu::kLaunch, {"down", "down", "enter"}, "navigate ViewSimSelector"},
      {Menu::kLaunch, {"ctrl+c"}, "quit"},

      {Menu::kSimLaunchOptions, {"enter"}, "launch espocrm latest"},
      {Menu::kSimLaunchOptions, {"down", "enter"}, "artifact id for espocrm"},
      {Menu::kSimLaunchOptions, {"q"}, "navigate ViewSimSelector"},
      {Menu::kSimLaunchOptions, {"esc"}, "navigate ViewSimSelector"},
      {Menu::kSimLaunchOptions, {"ctrl+c"}, "quit"},

      {Menu::kAdvanced, {"enter"}, "action Authenticate ECR"},
      {Menu::kAdvanced, {"down", "enter"}, "action Open Proxytunnel"},
      {Menu::kAdvanced, {"down", "down", "enter"}, "action Audit Ignore UI"},
      {Menu::kAdvanced, {"down", "down", "down", "enter"}, "action Run Flow"},
      {Menu::kAdvanced, {"down", "down", "down", "down", "enter"}, "action Get State"},
      {Menu::kAdvanced, {"down", "down", "down", "down", "down", "enter"}, "action Create Checkpoint"},
      {Menu::kAdvanced, {"down", "down", "down", "down", "down", "down", "enter"}, "action Set up root SSH"},
      {Menu::kAdvanced, {"end", "enter"}, "navigate ViewVMInfo"},
      {Menu::kAdvanced, {"esc"}, "navigate ViewVMInfo"},
      {Menu::kAdvanced, {"q"}, "quit"},
      {Menu::kAdvanced, {"ctrl+c"}, "quit"},
  };
  for (const auto& c : cases) {
    std::string keys;
    // Joins the keys with spaces for the trace, e.g. "down down enter".
    for (auto k : c.keys) keys += std::string(keys.empty() ? "" : " ") + std::string(k);
    SCOPED_TRACE(std::string(MenuName(c.menu)) + ": " + keys);
    EXPECT_EQ(Press(c.menu, c.keys), c.want);
  }
}

TEST_F(MenusTest, ListSizesAsBuiltAndAfterAResize) {
  // The window's width less its last column; the height the screen gives the list, as
  // far as the rows between the header and the key hints allow.
  struct Case {
    Menu menu;
    int width, height;
    std::string want;
  };
  // Before a resize, the main and launch lists are 80x15, the options list 80x10 and the advanced
  // list 50x12. The advanced list keeps its width of 50 at every window size, and only its height
  // follows: 30 rows at 40 and 9 at 20. At 16 rows, the main list drops to 11 and the launch list
  // to 9.
  const std::vector<Case> cases = {
      {Menu::kMain, 120, 40, "80x15 -> 119x15"},
      {Menu::kLaunch, 120, 40, "80x15 -> 119x12"},
      {Menu::kSimLaunchOptions, 120, 40, "80x10 -> 119x10"},
      // All the room there is: its eight entries show with their descriptions.
      {Menu::kAdvanced, 120, 40, "50x12 -> 50x30"},
      {Menu::kMain, 80, 16, "80x15 -> 79x11"},
      {Menu::kLaunch, 80, 16, "80x15 -> 79x9"},
      {Menu::kAdvanced, 60, 20, "50x12 -> 50x9"},
  };
  for (const auto& c : cases) {
    // Names the menu and the window, e.g. "launch menu at 80x16".
    SCOPED_TRACE(fmt::format("{} at {}x{}", MenuName(c.menu), c.width, c.height));
    EXPECT_EQ(Sizes(c.menu, c.width, c.height), c.want);
  }
}

// ---- Main menu ----

using MainMenuTest = ShellTest;

TEST_F(MainMenuTest, ListsItsChoicesWithTheHeaderAndHelpLine) {
  tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
  // Init yields no command for the main menu.
  EXPECT_FALSE(h.Init());
  const auto& list = h.model().Choices();
  EXPECT_EQ(list.Title(), "Main Menu");
  EXPECT_TRUE(list.ShowHelp());
  EXPECT_FALSE(list.ShowStatusBar());
  // Help line on, status bar and filtering off; the view check below relies on the help line's
  // "quit".
  EXPECT_FALSE(list.FilteringEnabled());

  const std::string view = h.View();
  // rfind at position 0 tests that the view starts with the stripped header and a newline, so the
  // headless view is compared without escape codes.
  EXPECT_EQ(view.rfind(tui::StripAnsi(cli::RenderHeader()) + "\n", 0), 0u) << view;
  for (const char* text : {"Main Menu", "Launch Environment", "Start from an existing environment or a blank slate.",
                           "Configuration", "View API key and settings", "Quit", "Exit the CLI"}) {
    EXPECT_TRUE(Contains(view, text)) << text << "\n" << view;
  }
  // Lowercase "quit" comes from the list's help line, not from the "Quit" item's title.
  EXPECT_TRUE(Contains(view, "quit")) << "the list's help line is shown\n" << view;
}

TEST_F(MainMenuTest, WithoutAKeyShowsOnlyTheWarningAndAnyKeyQuits) {
  // An empty value counts as missing, as an unset one does in the next test.
  ScopedEnv no_key("TAVRO_API_KEY", "");
  // Each key gets a fresh model, so every one, a space included, is checked as the first key
  // pressed.
  for (const char* key : {"x", "enter", "up", "q", "ctrl+c", " "}) {
    tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
    ASSERT_TRUE(h.model().APIKeyMissing());
    // A resize while the warning shows yields no command and requests no quit; only a key ends the
    // program.
    EXPECT_FALSE(h.Resize(100, 40)) << "other messages are ignored";
    EXPECT_FALSE(h.QuitRequested());
    EXPECT_TRUE(Quits(h.Key(key))) << key;
  }

  const std::string view = tui::Headless<cli::MainMenuModel>(cli::NewMainMenuModel()).View();
  EXPECT_FALSE(Contains(view, "Main Menu"));
  std::vector<std::string> lines;
  // The lines after the header, with their padding blanks trimmed; no "Main Menu" appears because
  // only the warning is drawn.
  for (const auto& l : base::Split(view.substr(tui::StripAnsi(cli::RenderHeader()).size()), "\n")) {
    lines.push_back(base::TrimRight(l, " "));
  }
  const std::vector<std::string> want = {
      "",
      "",
      "  ⚠  TAVRO_API_KEY is not set",
      "",
      "  Please set your API key before using the CLI:",
      "",
      "    export TAVRO_API_KEY=your-api-key-here",
      "",
      "  Or create a .env file in your project directory with:",
      "",
      "    TAVRO_API_KEY=your-api-key-here",
      "",
      "  You can view your API key at: " + sdk::settings::AccountSettingsURL(),
      "",
      "",
      "",
      "  Press any key to exit...",
  };
  EXPECT_EQ(lines, want) << view;
}

TEST_F(MainMenuTest, AKeyFromTheEnvironmentCounts) {
  {
    // nullopt removes the variable. This ScopedEnv restores the fixture's key when the block ends,
    // so the next model sees the key again.
    ScopedEnv unset("TAVRO_API_KEY", std::nullopt);
    EXPECT_TRUE(cli::NewMainMenuModel().APIKeyMissing());
  }
  EXPECT_FALSE(cli::NewMainMenuModel().APIKeyMissing());
}

// ---- Configuration screen ----

using ConfigScreenTest = ShellTest;

TEST_F(ConfigScreenTest, MasksAllButTheLastFourCharacters) {
  struct Case {
    std::string key;
    std::string want;
  };
  // Keys of four characters or fewer become all stars ("abc" -> "***"), and longer ones keep their
  // last four. "clé-ü1234" gives five stars, so characters are counted and not bytes, since é and
  // ü each take two bytes in UTF-8.
  const std::vector<Case> cases = {
      {"abcdefgh1234", "********1234"}, {"abc", "***"}, {"abcd", "****"},
      {"abcde", "*bcde"},               {"", ""},       {"clé-ü1234", "*****1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(cli::MaskAPIKey(c.key), c.want);
  }
}

// The configuration screen's lines under the header, trailing blanks removed.
std::vector<std::string> ConfigLines(const cli::ConfigModel& screen) {
  // screen.View() is called directly here, not through the headless runner, so escape codes are
  // stripped explicitly.
  const std::string view = tui::StripAnsi(screen.View());
  const std::string header = tui::StripAnsi(cli::RenderHeader());
  // Checked inside the helper, so each caller also confirms that the header comes first.
  EXPECT_EQ(view.rfind(header, 0), 0u) << view;
  std::vector<std::string> lines;
  // Trailing blanks are removed from each line because styled blocks pad them.
  for (const auto& l : base::Split(view.substr(header.size()), "\n")) lines.push_back(base::TrimRight(l, " "));
  return lines;
}

TEST_F(ConfigScreenTest, ShowsTheMaskedKeyAndTheBaseURL) {
  const cli::ConfigModel screen(Client());
  // kTestKey has 12 characters, so the key line shows 8 stars and "1234".
  const std::vector<std::string> want = {
      "", "", "  API Key:     ********1234", "", "  Base URL:    " + std::string(kTestBaseURL), "", "",
      "  Press 'esc' or 'q' to go back",
  };
  EXPECT_EQ(ConfigLines(screen), want);
  // The unmasked part of the key appears nowhere, not even in the view with its escape codes.
  EXPECT_FALSE(Contains(screen.View(), "abcdefgh"));

  // A three-character key is all stars, while an empty key shows "Not set" instead of an empty
  // mask.
  EXPECT_EQ(ConfigLines(cli::ConfigModel(Client("xyz")))[2], "  API Key:     ***");
  EXPECT_EQ(ConfigLines(cli::ConfigModel(Client("")))[2], "  API Key:     Not set");
}

TEST_F(ConfigScreenTest, NewConfigModelTakesTheClientFromTheEnvironmentAndDotEnv) {
  // Both variables are removed, so the only source left is the .env file in the working directory.
  ScopedEnv unset_key("TAVRO_API_KEY", std::nullopt);
  ScopedEnv unset_url("TAVRO_BASE_URL", std::nullopt);
  work_.Write(".env", "TAVRO_API_KEY=fromdotenv9876\nTAVRO_BASE_URL=http://127.0.0.1:7/x\n");
  const cli::ConfigModel screen = cli::NewConfigModel().value();
  ASSERT_TRUE(screen.Client());
  EXPECT_EQ(screen.Client()->APIKey(), "fromdotenv9876");
  // The 14-character key from .env shows as ten stars followed by "9876".
  EXPECT_TRUE(Contains(tui::StripAnsi(screen.View()), "**********9876"));
  EXPECT_TRUE(Contains(tui::StripAnsi(screen.View()), "http://127.0.0.1:7/x"));
}

// ---- Launch menu ----

using LaunchMenuTest = ShellTest;

TEST_F(LaunchMenuTest, WithoutAProjectFileTheConfigItemIsUnavailableAndEnterDoesNothing) {
  tui::Headless<cli::LaunchModel> h(cli::NewLaunchModel(Client()));
  const std::string view = h.View();
  // Without tavro-config.yml when the model is built, the second option is marked unavailable.
  EXPECT_TRUE(Contains(view, "Please create config first or start with a blank VM (unavailable)")) << view;
  EXPECT_TRUE(Contains(view, "Enter: Select • Esc: Back to Main Menu")) << view;

  h.Key("down");
  ASSERT_EQ(h.model().OptionsList().Index(), 1);
  const std::string selected = h.View();
  // Enter on the unavailable item yields nothing, and the cursor, the view and the message log all
  // stay unchanged.
  EXPECT_FALSE(h.Key("enter"));
  EXPECT_EQ(h.model().OptionsList().Index(), 1);
  EXPECT_EQ(h.View(), selected);
  EXPECT_TRUE(h.Messages().empty());

  // Creating the file later does not change the decision.
  work_.Write("tavro-config.yml", "service: app\n");
  // Availability was settled when the model was built, so enter still does nothing.
  EXPECT_FALSE(h.Key("enter"));
}

TEST_F(LaunchMenuTest, WithAProjectFileTheConfigItemIsOffered) {
  work_.Write("tavro-config.yml", "service: app\n");
  tui::Headless<cli::LaunchModel> h(cli::NewLaunchModel(Client()));
  EXPECT_TRUE(Contains(h.View(), "Launch from tavro-config.yml in current directory"));
  EXPECT_FALSE(Contains(h.View(), "(unavailable)"));
  EXPECT_EQ(h.model().OptionsList().Title(), "Launch Options");
  // The launch list's own help is off; the screen draws its own key line instead, as the previous
  // test shows.
  EXPECT_FALSE(h.model().OptionsList().ShowHelp());
}

// ---- Simulator launch options ----

using SimLaunchOptionsTest = ShellTest;

TEST_F(SimLaunchOptionsTest, ViewNamesTheSimulatorAndBothWays) {
  tui::Headless<cli::SimLaunchOptionsModel> h(cli::NewSimLaunchOptionsModel(Client(), Espo()));
  const std::string header = Trimmed(tui::StripAnsi(cli::RenderHeader()));
  const std::string view = Trimmed(h.View());
  // The trimmed view starts with the header, the simulator line and two blank lines before the
  // list.
  EXPECT_EQ(view.rfind(header + "\n  Simulator: espocrm\n\n\n", 0), 0u) << view;
  for (const char* text : {"Launch Options", "Launch Latest", "Launch the latest version of this simulator",
                           "By Artifact ID", "Select a specific version by artifact ID",
                           "Enter: Select • Esc/q: Back"}) {
    EXPECT_TRUE(Contains(view, text)) << text;
  }
  // Without a simulator, the Simulator line is left out.
  EXPECT_FALSE(Contains(cli::SimLaunchOptionsModel(Client(), std::nullopt).View(), "Simulator:"));
}

// ---- Advanced menu ----

using AdvancedMenuTest = ShellTest;

TEST_F(AdvancedMenuTest, DrawsTitleListAndHelp) {
  tui::Headless<cli::AdvancedMenuModel> h(cli::NewAdvancedMenuModel());
  const auto& list = h.model().ActionList();
  EXPECT_EQ(list.Title(), "Advanced Options");
  EXPECT_FALSE(list.ShowPagination());
  EXPECT_GE(list.PerPage(), 8) << "every entry shows, titles only in the 12 rows it has before a size is known";

  const std::string view = Trimmed(h.View());
  const std::string header = Trimmed(tui::StripAnsi(cli::RenderHeader()));
  // The view opens with the header and the screen title, followed by a blank line.
  EXPECT_EQ(view.rfind(header + "\n  Advanced VM Management\n\n", 0), 0u) << view;
  EXPECT_TRUE(Contains(view, "Authenticate ECR")) << view;
  // esc goes back to the VM screen, and q ends the program as ctrl+c does.
  const std::string help = "\n\n  enter: select • esc: back to the VM screen • q/ctrl+c: quit";
  // The help line ends the view, preceded by two blank lines.
  EXPECT_EQ(view.substr(view.size() - help.size()), help) << view;
}

}  // namespace
}  // namespace tavro::testing
