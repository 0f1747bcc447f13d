// The menus and the configuration screen on their own: keys, what they emit, list
// sizes, views (escape codes stripped).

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

// ---- Main menu ----

using MainMenuTest = ShellTest;

TEST_F(MainMenuTest, ListsItsChoicesWithTheHeaderAndHelpLine) {
  tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
  EXPECT_FALSE(h.Init());
  const auto& list = h.model().Choices();
  EXPECT_EQ(list.Title(), "Main Menu");
  EXPECT_EQ(list.Width(), 80);
  EXPECT_EQ(list.Height(), 15);
  EXPECT_TRUE(list.ShowHelp());
  EXPECT_FALSE(list.ShowStatusBar());
  EXPECT_FALSE(list.FilteringEnabled());

  const std::string view = h.View();
  EXPECT_EQ(view.rfind(tui::StripAnsi(cli::RenderHeader()) + "\n", 0), 0u) << view;
  for (const char* text : {"Main Menu", "Launch Environment", "Start from an existing environment or a blank slate.",
                           "Configuration", "View API key and settings", "Quit", "Exit the CLI"}) {
    EXPECT_TRUE(Contains(view, text)) << text << "\n" << view;
  }
  EXPECT_TRUE(Contains(view, "quit")) << "the list's help line is shown\n" << view;
}

TEST_F(MainMenuTest, EnterNavigatesOrQuitsByTheSelectedTitle) {
  tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
  auto launch = Yields<NavigateMsg>(h.Key("enter"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->view, cli::ViewLaunchEnvironment);

  h.Key("down");
  auto config = Yields<NavigateMsg>(h.Key("enter"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->view, cli::ViewConfig);

  h.Key("j");
  EXPECT_TRUE(Quits(h.Key("enter")));
}

TEST_F(MainMenuTest, TheListsQuitKeysEndTheProgramAndAResizeKeepsHeight15) {
  for (const char* key : {"q", "esc"}) {
    tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
    EXPECT_TRUE(Quits(h.Key(key))) << key;
  }
  tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
  EXPECT_FALSE(h.Resize(132, 50));
  EXPECT_EQ(h.model().Choices().Width(), 132);
  EXPECT_EQ(h.model().Choices().Height(), 15);
}

TEST_F(MainMenuTest, WithoutAKeyShowsOnlyTheWarningAndAnyKeyQuits) {
  ScopedEnv no_key("TAVRO_API_KEY", "");
  for (const char* key : {"x", "enter", "up", "q", "ctrl+c", " "}) {
    tui::Headless<cli::MainMenuModel> h(cli::NewMainMenuModel());
    ASSERT_TRUE(h.model().APIKeyMissing());
    EXPECT_FALSE(h.Resize(100, 40)) << "other messages are ignored";
    EXPECT_FALSE(h.QuitRequested());
    EXPECT_TRUE(Quits(h.Key(key))) << key;
  }

  const std::string view = tui::Headless<cli::MainMenuModel>(cli::NewMainMenuModel()).View();
  EXPECT_FALSE(Contains(view, "Main Menu"));
  std::vector<std::string> lines;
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
  const std::string view = tui::StripAnsi(screen.View());
  const std::string header = tui::StripAnsi(cli::RenderHeader());
  EXPECT_EQ(view.rfind(header, 0), 0u) << view;
  std::vector<std::string> lines;
  for (const auto& l : base::Split(view.substr(header.size()), "\n")) lines.push_back(base::TrimRight(l, " "));
  return lines;
}

TEST_F(ConfigScreenTest, ShowsTheMaskedKeyAndTheBaseURL) {
  const cli::ConfigModel screen(Client());
  const std::vector<std::string> want = {
      "", "", "  API Key:     ********1234", "", "  Base URL:    " + std::string(kTestBaseURL), "", "",
      "  Press 'esc' or 'q' to go back",
  };
  EXPECT_EQ(ConfigLines(screen), want);
  EXPECT_FALSE(Contains(screen.View(), "abcdefgh"));

  EXPECT_EQ(ConfigLines(cli::ConfigModel(Client("xyz")))[2], "  API Key:     ***");
  EXPECT_EQ(ConfigLines(cli::ConfigModel(Client("")))[2], "  API Key:     Not set");
}

TEST_F(ConfigScreenTest, NewConfigModelTakesTheClientFromTheEnvironmentAndDotEnv) {
  ScopedEnv unset_key("TAVRO_API_KEY", std::nullopt);
  ScopedEnv unset_url("TAVRO_BASE_URL", std::nullopt);
  work_.Write(".env", "TAVRO_API_KEY=fromdotenv9876\nTAVRO_BASE_URL=http://127.0.0.1:7/x\n");
  const cli::ConfigModel screen = cli::NewConfigModel().value();
  ASSERT_TRUE(screen.Client());
  EXPECT_EQ(screen.Client()->APIKey(), "fromdotenv9876");
  EXPECT_TRUE(Contains(tui::StripAnsi(screen.View()), "**********9876"));
  EXPECT_TRUE(Contains(tui::StripAnsi(screen.View()), "http://127.0.0.1:7/x"));
}

// ---- Launch menu ----

using LaunchMenuTest = ShellTest;

TEST_F(LaunchMenuTest, WithoutAProjectFileTheConfigItemIsUnavailableAndEnterDoesNothing) {
  tui::Headless<cli::LaunchModel> h(cli::NewLaunchModel(Client()));
  const std::string view = h.View();
  EXPECT_TRUE(Contains(view, "Please create config first or start with a blank VM (unavailable)")) << view;
  EXPECT_TRUE(Contains(view, "Enter: Select • Esc: Back to Main Menu")) << view;

  h.Key("down");
  ASSERT_EQ(h.model().OptionsList().Index(), 1);
  const std::string selected = h.View();
  EXPECT_FALSE(h.Key("enter"));
  EXPECT_EQ(h.model().OptionsList().Index(), 1);
  EXPECT_EQ(h.View(), selected);
  EXPECT_TRUE(h.Messages().empty());

  // Creating the file later does not change the decision.
  work_.Write("tavro-config.yml", "service: app\n");
  EXPECT_FALSE(h.Key("enter"));
}

TEST_F(LaunchMenuTest, EnterNavigatesByTitle) {
  work_.Write("tavro-config.yml", "service: app\n");
  tui::Headless<cli::LaunchModel> h(cli::NewLaunchModel(Client()));
  EXPECT_TRUE(Contains(h.View(), "Launch from tavro-config.yml in current directory"));
  EXPECT_FALSE(Contains(h.View(), "(unavailable)"));
  const std::vector<cli::ViewState> want = {cli::ViewVMConfig, cli::ViewTavroConfig, cli::ViewSimSelector};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    auto nav = Yields<NavigateMsg>(h.Key("enter"));
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->view, want[i]);
    h.Key("down");
  }
}

TEST_F(LaunchMenuTest, IsBuilt15HighAndTakes12AfterAResize) {
  tui::Headless<cli::LaunchModel> h(cli::NewLaunchModel(Client()));
  EXPECT_EQ(h.model().OptionsList().Title(), "Launch Options");
  EXPECT_EQ(h.model().OptionsList().Width(), 80);
  EXPECT_EQ(h.model().OptionsList().Height(), 15);
  EXPECT_FALSE(h.model().OptionsList().ShowHelp());
  h.Resize(100, 40);
  EXPECT_EQ(h.model().OptionsList().Width(), 100);
  EXPECT_EQ(h.model().OptionsList().Height(), 12);
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));
}

// ---- Simulator launch options ----

sdk::SimulatorListItem Espo() {
  sdk::SimulatorListItem sim;
  sim.ID = 7;
  sim.Name = "espocrm";
  sim.Enabled = true;
  return sim;
}

using SimLaunchOptionsTest = ShellTest;

TEST_F(SimLaunchOptionsTest, LaunchesTheLatestOrAsksForAnArtifact) {
  tui::Headless<cli::SimLaunchOptionsModel> h(cli::NewSimLaunchOptionsModel(Client(), Espo()));
  auto latest = Yields<cli::launchEnvironmentMsg>(h.Key("enter"));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->simulator, Espo());
  EXPECT_FALSE(latest->artifactID || latest->version || latest->dataset);

  h.Key("down");
  auto by_id = Yields<cli::navigateToArtifactIDMsg>(h.Key("enter"));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->simulator, Espo());
}

TEST_F(SimLaunchOptionsTest, BackKeysReturnToThePickerAndCtrlCQuits) {
  tui::Headless<cli::SimLaunchOptionsModel> h(cli::NewSimLaunchOptionsModel(Client(), Espo()));
  for (const char* key : {"q", "esc"}) {
    auto nav = Yields<NavigateMsg>(h.Key(key));
    ASSERT_TRUE(nav) << key;
    EXPECT_EQ(nav->view, cli::ViewSimSelector);
  }
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));
}

TEST_F(SimLaunchOptionsTest, ViewSizesAndTheSimulatorLine) {
  tui::Headless<cli::SimLaunchOptionsModel> h(cli::NewSimLaunchOptionsModel(Client(), Espo()));
  EXPECT_EQ(h.model().List().Width(), 80);
  EXPECT_EQ(h.model().List().Height(), 10);
  h.Resize(90, 30);
  EXPECT_EQ(h.model().List().Width(), 90);
  EXPECT_EQ(h.model().List().Height(), 10);

  const std::string header = Trimmed(tui::StripAnsi(cli::RenderHeader()));
  const std::string view = Trimmed(h.View());
  EXPECT_EQ(view.rfind(header + "\n  Simulator: espocrm\n\n\n", 0), 0u) << view;
  for (const char* text : {"Launch Options", "Launch Latest", "Launch the latest version of this simulator",
                           "By Artifact ID", "Select a specific version by artifact ID",
                           "Enter: Select • Esc/q: Back"}) {
    EXPECT_TRUE(Contains(view, text)) << text;
  }
  EXPECT_FALSE(Contains(cli::SimLaunchOptionsModel(Client(), std::nullopt).View(), "Simulator:"));
}

// ---- Advanced menu ----

using AdvancedMenuTest = ShellTest;

TEST_F(AdvancedMenuTest, EveryItemButBackIsAnActionForTheRoot) {
  const std::vector<std::string> titles = {"Authenticate ECR", "Open Proxytunnel",  "Audit Ignore UI",
                                           "Run Flow",         "Get State",         "Create Checkpoint",
                                           "Set up root SSH"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    tui::Headless<cli::AdvancedMenuModel> h(cli::NewAdvancedMenuModel());
    for (std::size_t k = 0; k < i; ++k) h.Key("down");
    auto action = Yields<cli::executeAdvancedActionMsg>(h.Key("enter"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->action, titles[i]);
  }
  tui::Headless<cli::AdvancedMenuModel> h(cli::NewAdvancedMenuModel());
  h.Key("end");
  auto back = Yields<NavigateMsg>(h.Key("enter"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, cli::ViewVMInfo);
}

TEST_F(AdvancedMenuTest, EscGoesToTheVMScreenWhileQAndCtrlCQuit) {
  tui::Headless<cli::AdvancedMenuModel> h(cli::NewAdvancedMenuModel());
  auto back = Yields<NavigateMsg>(h.Key("esc"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, cli::ViewVMInfo);
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));
  EXPECT_TRUE(Quits(h.Key("q")));
}

TEST_F(AdvancedMenuTest, KeepsItsSizeAndDrawsTitleListAndHelp) {
  tui::Headless<cli::AdvancedMenuModel> h(cli::NewAdvancedMenuModel());
  EXPECT_FALSE(h.Resize(200, 60));
  const auto& list = h.model().ActionList();
  EXPECT_EQ(list.Title(), "Advanced Options");
  EXPECT_EQ(list.Width(), 50);
  EXPECT_EQ(list.Height(), 12);
  EXPECT_FALSE(list.ShowPagination());

  const std::string view = Trimmed(h.View());
  const std::string header = Trimmed(tui::StripAnsi(cli::RenderHeader()));
  EXPECT_EQ(view.rfind(header + "\n  Advanced VM Management\n\n", 0), 0u) << view;
  EXPECT_TRUE(Contains(view, "Authenticate ECR")) << view;
  const std::string help = "\n\n  enter: select • esc: back to main menu • ctrl+c: quit";
  EXPECT_EQ(view.substr(view.size() - help.size()), help) << view;
}

}  // namespace
}  // namespace tavro::testing
