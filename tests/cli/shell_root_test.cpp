// The root model: which screen each message and key reaches, what the hand-overs build,
// and what the program shows when it ends.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "cli/app/load_config.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/components/header.hpp"
#include "cli/project/sandbox_file.hpp"
#include "shell_fixture.hpp"
#include "tui/style/width.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// Each test drives a fresh root Model, built from a ConfigModel over the fixture's Client(), so no
// screen state carries from one test to the next.
class RootTest : public ShellTest {
 protected:
  // Init runs before the harness is handed back, so a test starts from the state the first frame
  // shows, after the start-up choice between the main menu and the missing-key warning.
  tui::Headless<Model> Root() {
    tui::Headless<Model> h{Model{ConfigModel{Client()}}};
    h.Init();
    return h;
  }
  // Sends `msg` and hands what its commands yield back to the root.
  static void Feed(tui::Headless<Model>& h, const tui::Msg& msg) {
    h.Send(msg);
    h.Deliver();
  }
  // Like Feed, but for a key. h.Key alone leaves the messages a choice yields undelivered. Deliver
  // routes them back through the root, and that is how a menu item's navigation actually switches
  // the screen.
  static void Press(tui::Headless<Model>& h, std::string_view key) {
    h.Key(key);
    h.Deliver();
  }
};

// Walks main menu, launch menu, main menu, once for each back key. On the launch menu the root
// itself takes both q and esc, so the list never turns q into a quit request.
TEST_F(RootTest, StartsOnTheMainMenuAndWalksToTheLaunchMenuAndBack) {
  auto h = Root();
  EXPECT_EQ(h.model().CurrentView(), ViewMainMenu);
  EXPECT_FALSE(h.model().Quitting());
  // The first frame is exactly the main menu's own view with escapes stripped, so the root draws
  // nothing around it.
  EXPECT_EQ(h.View(), tui::StripAnsi(h.model().MainMenu().View()));

  Press(h, "enter");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
  EXPECT_TRUE(Contains(h.View(), "Enter: Select • Esc: Back to Main Menu"));
  // The same round trip runs for each back key; the ASSERT stops the loop if enter failed to
  // reopen the launch menu.
  for (const char* key : {"q", "esc"}) {
    SCOPED_TRACE(key);
    Press(h, key);
    EXPECT_EQ(h.model().CurrentView(), ViewMainMenu);
    EXPECT_FALSE(h.QuitRequested()) << "the root takes the key before the list's quit";
    Press(h, "enter");
    ASSERT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
  }
}

// Down then enter picks the second main-menu item, the configuration screen. Only the key's last
// four characters appear, behind asterisks.
TEST_F(RootTest, ConfigurationScreenGetsNothingAndOnlyBackKeysLeaveIt) {
  auto h = Root();
  Press(h, "down");
  Press(h, "enter");
  ASSERT_EQ(h.model().CurrentView(), ViewConfig);
  EXPECT_TRUE(Contains(h.View(), "********1234"));
  // A false result from Key or Resize means no command came back. The configuration screen ignores
  // even ctrl+c and a window change; only the back keys leave it.
  for (const char* key : {"ctrl+c", "enter", "j", "x"}) {
    EXPECT_FALSE(h.Key(key)) << key;
  }
  EXPECT_FALSE(h.Resize(120, 40));
  EXPECT_EQ(h.model().CurrentView(), ViewConfig);
  EXPECT_FALSE(h.QuitRequested());
  Press(h, "esc");
  EXPECT_EQ(h.model().CurrentView(), ViewMainMenu);
  // Index 1 is the configuration item chosen above: going back does not rebuild the main menu.
  EXPECT_EQ(h.model().MainMenu().Choices().Index(), 1) << "the main menu keeps its selection";
}

// ctrl+c on the main menu is taken by the root. It sets Quitting, so the last frame is the bye
// line. The list's own q and esc, and its third item (down, down, enter), also request a quit but
// leave Quitting false, so the menu stays as the final frame.
TEST_F(RootTest, CtrlCOnTheMainMenuSaysByeWhileItsQuitKeysDoNot) {
  {
    auto h = Root();
    EXPECT_EQ(h.Key("ctrl+c").kind(), tui::Cmd::Kind::kQuit);
    EXPECT_TRUE(h.model().Quitting());
    EXPECT_EQ(h.View(), "bye!\n");
  }
  for (const std::vector<std::string_view>& keys :
       std::vector<std::vector<std::string_view>>{{"q"}, {"esc"}, {"down", "down", "enter"}}) {
    auto h = Root();
    for (auto k : keys) h.Key(k);
    EXPECT_TRUE(h.QuitRequested());
    EXPECT_FALSE(h.model().Quitting());
    EXPECT_TRUE(Contains(h.View(), "Main Menu")) << "the menu stays the last frame";
  }
}

// With TAVRO_API_KEY empty, the root starts on the missing-key warning. Any key ends the program
// without the bye frame; ctrl+c still gets it.
TEST_F(RootTest, MissingKeyScreenEndsOnAnyKeyAndCtrlCStillSaysBye) {
  ScopedEnv no_key("TAVRO_API_KEY", "");
  auto h = Root();
  EXPECT_TRUE(Contains(h.View(), "TAVRO_API_KEY is not set"));
  h.Key("x");
  EXPECT_TRUE(h.QuitRequested());
  EXPECT_FALSE(h.model().Quitting());

  // A second root is needed, since h has already asked to quit.
  auto h2 = Root();
  h2.Key("ctrl+c");
  EXPECT_EQ(h2.View(), "bye!\n");
}

// On the launch menu the root leaves ctrl+c to the list, which quits on its own. Quitting stays
// false, so the bye frame is not drawn and the view does not change.
TEST_F(RootTest, CtrlCElsewhereIsTheScreensOwn) {
  auto h = Root();
  Press(h, "enter");  // launch menu: its list quits
  EXPECT_EQ(h.Key("ctrl+c").kind(), tui::Cmd::Kind::kQuit);
  EXPECT_FALSE(h.model().Quitting());
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

TEST_F(RootTest, AScreenComingIntoViewGetsTheWindowsSizeOfNow) {
  // Lists take the window's width less its last column.
  auto h = Root();
  // 120 columns give lists 119. Heights depend on the screen: 15 on the main menu, 12 on the
  // launch menu, both at 40 rows. The launch list keeps its built width of 80 until it is first
  // shown.
  h.Resize(120, 40);
  EXPECT_EQ(h.model().MainMenu().Choices().Width(), 119);
  EXPECT_EQ(h.model().MainMenu().Choices().Height(), 15);
  EXPECT_EQ(h.model().Launch().OptionsList().Width(), 80) << "not shown yet";

  Press(h, "enter");
  EXPECT_EQ(h.model().Launch().OptionsList().Width(), 119) << "shown: drawn for the window it is shown in";
  EXPECT_EQ(h.model().Launch().OptionsList().Height(), 12);
  // A 100 by 30 window reaches only the shown launch list (99). The main menu keeps 119 until esc
  // brings it back into view.
  h.Resize(100, 30);
  EXPECT_EQ(h.model().Launch().OptionsList().Width(), 99);
  EXPECT_EQ(h.model().MainMenu().Choices().Width(), 119) << "a resize reaches the current screen only";
  Press(h, "esc");
  EXPECT_EQ(h.model().MainMenu().Choices().Width(), 99) << "and the next one when it comes into view";
}

// A tavro-config.yml with one dataset gives "Launch from Tavro Config" something to load. Each
// enabled launch item is entered and left in turn, from the same root.
TEST_F(RootTest, LaunchMenuItemsLeadToTheirScreensAndBackKeysReturn) {
  work_.Write("tavro-config.yml", "service: app\ndatasets:\n  base:\n    compute:\n      cpus: 1\n");
  auto h = Root();
  Press(h, "enter");

  Press(h, "enter");  // Launch Blank VM
  EXPECT_EQ(h.model().CurrentView(), ViewVMConfig);
  EXPECT_TRUE(Contains(h.View(), "Tavro Sandbox CLI"));
  EXPECT_TRUE(Contains(h.View(), "Configure Virtual Machine")) << h.View();
  Press(h, "esc");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);

  Press(h, "down");
  // Key without Deliver keeps the navigation message in hand. It is sent by hand, and the config
  // load it starts is checked before its result reaches the screen.
  h.Key("enter");  // Launch from Tavro Config
  auto nav = h.TakeMessages();
  ASSERT_EQ(nav.size(), 1u);
  h.Send(nav[0]);  // the load starts on entry
  EXPECT_EQ(h.model().CurrentView(), ViewTavroConfig);
  // Last returns the most recent configLoadedMsg the commands produced. A missing config with err
  // set would mean the file failed to load.
  const auto* loaded = h.Last<configLoadedMsg>();
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->config) << (loaded->err ? loaded->err->Message() : "");
  EXPECT_EQ(loaded->config->Service, "app");
  // Delivering the loaded config keeps the root on the config screen.
  h.Deliver();
  EXPECT_EQ(h.model().CurrentView(), ViewTavroConfig);
  Press(h, "esc");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);

  Press(h, "down");
  Press(h, "enter");  // Resume From Existing Artifact
  EXPECT_EQ(h.model().CurrentView(), ViewSimSelector);
  Press(h, "q");  // the picker's own key, not the root's
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

// The third launch item is disabled. Enter yields no command and no message, and the frame stays
// byte for byte the same.
TEST_F(RootTest, TheDisabledLaunchItemChangesNothing) {
  auto h = Root();
  Press(h, "enter");
  Press(h, "down");
  const std::string before = h.View();
  EXPECT_FALSE(h.Key("enter"));
  EXPECT_TRUE(h.Messages().empty());
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
  EXPECT_EQ(h.View(), before);
}

// Each navigateToSimLaunchOptionsMsg builds a new options screen for its simulator. The selection
// moved on the espocrm screen does not carry over to odoo.
TEST_F(RootTest, SimulatorLaunchOptionsAreBuiltForEachSimulator) {
  auto h = Root();
  Feed(h, navigateToSimLaunchOptionsMsg{Sim("espocrm")});
  EXPECT_EQ(h.model().CurrentView(), ViewSimLaunchOptions);
  EXPECT_TRUE(Contains(h.View(), "Simulator: espocrm"));
  Press(h, "down");
  ASSERT_EQ(h.model().SimLaunchOptions().List().Index(), 1);

  Feed(h, navigateToSimLaunchOptionsMsg{Sim("odoo")});
  EXPECT_EQ(h.model().SimLaunchOptions().List().Index(), 0) << "a fresh screen, first item selected";
  EXPECT_TRUE(Contains(h.View(), "Simulator: odoo"));

  // q on the options screen goes back to the simulator picker. From the VM form reached through
  // Launch Latest, esc goes to the launch menu, not to the options screen.
  Press(h, "q");
  EXPECT_EQ(h.model().CurrentView(), ViewSimSelector);
  Feed(h, navigateToSimLaunchOptionsMsg{Sim("odoo")});
  Press(h, "enter");  // Launch Latest
  EXPECT_EQ(h.model().CurrentView(), ViewVMConfig);
  Press(h, "esc");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);

  Feed(h, navigateToSimLaunchOptionsMsg{Sim("odoo")});
  Press(h, "down");
  Press(h, "enter");  // By Artifact ID
  EXPECT_EQ(h.model().CurrentView(), ViewArtifactID);
  Press(h, "q");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

// The advanced menu is rebuilt on each entry, so its selection resets to 0. esc, the Back item and
// a chosen action all return to the VM screen. q is the list's own quit, which leaves Quitting
// false.
TEST_F(RootTest, AdvancedMenuIsRebuiltOnEntryAndItsChoicesReturnToTheVMScreen) {
  auto h = Root();
  Feed(h, NavigateMsg{ViewAdvanced});
  ASSERT_EQ(h.model().CurrentView(), ViewAdvanced);
  EXPECT_TRUE(Contains(h.View(), "Advanced VM Management"));
  Press(h, "down");
  Press(h, "down");
  ASSERT_EQ(h.model().AdvancedMenu().ActionList().Index(), 2);

  Press(h, "esc");
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  Feed(h, NavigateMsg{ViewAdvanced});
  EXPECT_EQ(h.model().AdvancedMenu().ActionList().Index(), 0);

  // Four downs reach index 4, Get State. The key yields an executeAdvancedActionMsg, and
  // delivering it lands the root on the VM screen.
  for (int i = 0; i < 4; ++i) Press(h, "down");
  h.Key("enter");  // Get State
  ASSERT_NE(h.Last<executeAdvancedActionMsg>(), nullptr);
  EXPECT_EQ(h.Last<executeAdvancedActionMsg>()->action, "Get State");
  h.Deliver();
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);

  // An action name that matches no tool still lands on the VM screen.
  Feed(h, executeAdvancedActionMsg{"No Such Tool"});
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);

  Feed(h, NavigateMsg{ViewAdvanced});
  // end jumps to the last item, Back.
  Press(h, "end");
  Press(h, "enter");  // Back
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);

  Feed(h, NavigateMsg{ViewAdvanced});
  EXPECT_EQ(h.Key("q").kind(), tui::Cmd::Kind::kQuit);
  EXPECT_FALSE(h.model().Quitting());
}

// Each hand-over message goes straight to a fresh root without its commands being delivered. Every
// one switches the view at once and draws under the common header, without asking to quit.
TEST_F(RootTest, HandOversSwitchToTheirViews) {
  struct Case {
    const char* name;
    tui::Msg msg;
    ViewState want;
  };
  const std::vector<Case> cases = {
      {"navigateToProxytunnelPortMsg", navigateToProxytunnelPortMsg{"pub-1"}, ViewProxytunnelPort},
      {"openTunnelMsg", openTunnelMsg{"pub-1", 5432}, ViewVMInfo},
      {"navigateToDBEntryMsg", navigateToDBEntryMsg{"app"}, ViewDBEntry},
      {"navigateToDatasetSelectorMsg", navigateToDatasetSelectorMsg{"app", "pub-1", "jg-1", "b"}, ViewDatasetSelector},
      {"datasetSelectedMsg", datasetSelectedMsg{"base", {}, {"pub-1", "jg-1", "app", "b"}}, ViewVMInfo},
      {"dbConfigEnteredMsg", dbConfigEnteredMsg{"app", {}}, ViewVMInfo},
      {"flowConfigEnteredMsg", flowConfigEnteredMsg{"http://x", "flows", "login"}, ViewVMInfo},
      {"launchFromConfigMsg", launchFromConfigMsg{"base", {}, "app"}, ViewVMConfig},
      {"launchEnvironmentMsg", launchEnvironmentMsg{Sim("espocrm"), "a-1", "v1", "base"}, ViewVMConfig},
      {"navigateToArtifactIDMsg", navigateToArtifactIDMsg{Sim("espocrm")}, ViewArtifactID},
      {"NavigateMsg", NavigateMsg{ViewFlowEntry}, ViewFlowEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Root();
    h.Send(c.msg);
    EXPECT_EQ(h.model().CurrentView(), c.want);
    EXPECT_TRUE(Contains(h.View(), "Tavro Sandbox CLI")) << h.View();
    EXPECT_FALSE(h.QuitRequested());
  }
}

// Yields checks what the command returned by Send produces. Both forms start their text input's
// cursor blink on entry.
TEST_F(RootTest, FormsStartWithTheCursorBlinking) {
  auto h = Root();
  EXPECT_TRUE(Yields<tui::InitialBlinkMsg>(h.Send(navigateToDBEntryMsg{"app"})));
  EXPECT_TRUE(Yields<tui::InitialBlinkMsg>(h.Send(navigateToProxytunnelPortMsg{"pub-1"})));
}

// One root goes through the three forms in turn. The ASSERT confirms each form was entered before
// esc takes it back to the VM screen.
TEST_F(RootTest, FormsGoBackToTheVMScreen) {
  auto h = Root();
  for (auto msg : std::vector<tui::Msg>{navigateToDBEntryMsg{"app"}, navigateToProxytunnelPortMsg{"p"},
                                        navigateToDatasetSelectorMsg{"app", "p", "j", "b"}}) {
    Feed(h, msg);
    ASSERT_NE(h.model().CurrentView(), ViewVMInfo);
    Press(h, "esc");
    EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  }
}

// Opening the VM screen writes .sandbox.yaml in the working directory. The expected text is
// EncodeSandboxFile of the same fields, with TavroConfigPath as the absolute path of
// tavro-config.yml in the current directory.
TEST_F(RootTest, OpeningTheVMScreenRecordsTheVMInSandboxYaml) {
  work_.Write("tavro-config.yml", "service: app\n");
  TempDir bin;  // no aws: the screen's registry login fails at once
  ScopedEnv path("PATH", bin.path());
  auto h = Root();
  navigateToVMInfoMsg m;
  m.sandbox.PublicId = "pub-42";
  m.sandbox.JobGroupId = "jg-42";
  m.sandbox.Url = "https://vm.example";
  m.dataset = "base";
  m.sshHost = "tavro-sandbox-1";
  m.sshConfigPath = home_.Path(".tavro/ssh_config_1");
  m.sshPrivateKeyPath = home_.Path(".tavro/id_1");
  m.artifactID = "a-1";
  Feed(h, m);
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);

  auto text = base::ReadFile(work_.Path(".sandbox.yaml"));
  ASSERT_TRUE(text.has_value());
  SandboxFileData want;
  want.PublicID = "pub-42";
  want.JobGroupID = "jg-42";
  want.URL = "https://vm.example";
  want.Dataset = "base";
  want.TavroConfigPath = base::JoinPath(base::CurrentDir().value(), "tavro-config.yml");
  want.ArtifactID = "a-1";
  want.SSHHost = "tavro-sandbox-1";
  want.SSHConfigPath = m.sshConfigPath;
  want.SSHPrivateKeyPath = m.sshPrivateKeyPath;
  EXPECT_EQ(*text, EncodeSandboxFile(want));
}

TEST_F(RootTest, TheVMScreenOpensEvenWhenTheRecordCannotBeWritten) {
  // A directory named .sandbox.yaml makes the record's write fail; the screen switch still
  // happens.
  ASSERT_TRUE(base::MkdirAll(work_.Path(".sandbox.yaml"), 0700).has_value());  // a directory in the way
  auto h = Root();
  navigateToVMInfoMsg m;
  m.sandbox.PublicId = "pub-1";
  Feed(h, m);
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
}

// PATH points at an empty directory, so the ECR action fails as soon as its result is delivered. A
// heartbeat tagged with the VM screen's origin reaches that screen even while the advanced menu is
// in front.
TEST_F(RootTest, TheVMScreenHearsItsHeartbeatWhereverTheUserIs) {
  TempDir bin;  // no aws, so the registry login fails at once
  ScopedEnv path("PATH", bin.path());
  auto h = Root();
  navigateToVMInfoMsg m;
  m.sandbox.PublicId = "pub-42";
  m.sandbox.JobGroupId = "jg-42";
  m.dataset = "base";
  Feed(h, m);
  ASSERT_EQ(h.model().CurrentView(), ViewVMInfo);
  ASSERT_TRUE(h.model().VMInfo().HasVM());
  EXPECT_EQ(h.model().VMInfo().Sandbox().PublicId, "pub-42");
  EXPECT_TRUE(h.model().VMInfo().SetupComplete());
  EXPECT_TRUE(Contains(h.View(), "Virtual Machine Management"));
  EXPECT_TRUE(Contains(h.View(), "Start Tavro Worker"));

  Feed(h, NavigateMsg{ViewAdvanced});
  // The origin ties the heartbeat to this VM screen instance. The root routes the message there
  // although another screen is current.
  const Origin origin = h.model().VMInfo().GetOrigin();
  h.Send(heartbeatHealthMsg{true, "heartbeat failed (503)", origin});
  EXPECT_EQ(h.model().CurrentView(), ViewAdvanced);
  ASSERT_EQ(h.model().VMInfo().StatusMessages().size(), 1u);
  EXPECT_TRUE(h.model().VMInfo().StatusMessages()[0].starts_with("⚠️  Heartbeats are not reaching the platform"));

  // Running an advanced action switches back to the VM screen. It marks a command as running until
  // its result is delivered.
  h.Send(executeAdvancedActionMsg{"Authenticate ECR"});
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  EXPECT_EQ(h.model().VMInfo().StatusMessages().back(), "Authenticating Docker with AWS ECR...");
  EXPECT_TRUE(h.model().VMInfo().RunningCommand());
  h.Deliver();
  EXPECT_FALSE(h.model().VMInfo().RunningCommand());
  // Index 2 follows the heartbeat warning (0) and the authenticating line (1).
  EXPECT_TRUE(Contains(h.model().VMInfo().StatusMessages()[2], "❌ ECR authentication failed"));
}

// Casting 42 to ViewState gives a view the root has no screen for. It draws a fixed line and
// ignores keys, yet a NavigateMsg still brings the main menu back.
TEST_F(RootTest, AViewOutsideTheKnownOnesSaysSo) {
  auto h = Root();
  Feed(h, NavigateMsg{static_cast<ViewState>(42)});
  EXPECT_EQ(h.View(), "Unknown view\n");
  EXPECT_FALSE(h.Key("enter"));
  EXPECT_FALSE(h.Key("q"));
  EXPECT_FALSE(h.QuitRequested());
  Feed(h, NavigateMsg{ViewMainMenu});
  EXPECT_TRUE(Contains(h.View(), "Main Menu"));
}

// Pasted text reaches the launch menu as text. The root does not read the pasted q as its back
// key.
TEST_F(RootTest, PastedTextIsNeverARootKey) {
  auto h = Root();
  Press(h, "enter");
  h.Paste("q");
  h.Deliver();
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

// loadConfig reads tavro-config.yml from the current directory. The origin passed in (7) comes
// back on the message whether the file is missing or loaded.
TEST(LoadConfigTest, YieldsTheConfigurationOrTheError) {
  TempDir work;
  ScopedCwd cwd(work.path());
  auto missing = Yields<configLoadedMsg>(loadConfig(7));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->config);
  ASSERT_TRUE(missing->err);
  EXPECT_EQ(missing->origin, 7);

  work.Write("tavro-config.yml", "service: shop\ndatasets:\n  base:\n    compute:\n      cpus: 2\n");
  auto loaded = Yields<configLoadedMsg>(loadConfig(7));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->err);
  ASSERT_TRUE(loaded->config);
  EXPECT_EQ(loaded->config->Service, "shop");
  EXPECT_EQ(loaded->config->Datasets.at("base").Compute.Cpus, 2);
}

}  // namespace
}  // namespace tavro::testing
