// The root's part in the advanced tools: what each advanced-menu item does to the VM
// screen, the flow and tunnel-port forms' results, and where opened tunnels end up.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "shell_fixture.hpp"
#include "support/proc_state.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// Test fixture for the root model's advanced tools. It shares the ShellTest base and adds a PATH
// that holds nothing but an empty temporary directory.
class AdvancedRootTest : public ShellTest {
 protected:
  // No aws, uv or proxytunnel: whatever the screens start in the background fails at once.
  TempDir bin_;
  // PATH is replaced, not extended, so no command can be found by name. It is declared after bin_
  // because members are built in declaration order, and bin_.path() must exist when PATH is set.
  ScopedEnv path_{"PATH", bin_.path()};

  // With run_tasks false, queued background commands stay pending until a test calls
  // runner().RunTasks(). Tests use this to look at the busy state before a tool's result arrives.
  tui::Headless<Model> Root(bool run_tasks = true) {
    tui::Headless<Model> h{Model{ConfigModel{Client()}}, tui::HeadlessOptions{.run_tasks = run_tasks}};
    // Init runs before the model is handed back, so its start-up command has been issued before
    // any test message.
    h.Init();
    return h;
  }
  // Opens the VM screen as provisioning does, and lets its start-up work finish.
  static void OpenVM(tui::Headless<Model>& h, const std::string& dataset = "base", const std::string& url = "",
                     const std::string& ssh_host = "sandbox-1") {
    // Each call uses the same public ID and job group. Tests that need a second VM tell it apart
    // by its ssh_host, which gives the screen a new origin.
    navigateToVMInfoMsg m;
    m.sandbox.PublicId = "pub-42";
    m.sandbox.JobGroupId = "jg-42";
    m.sandbox.Url = url;
    m.dataset = dataset;
    m.sshHost = ssh_host;
    h.Send(m);
    // RunTasks runs the screen's start-up work. Deliver feeds the results back into the model.
    // ClearMessages then drops what is left, so later checks see only what the test itself causes.
    h.runner().RunTasks();
    h.Deliver();
    h.runner().ClearMessages();
  }
  static const VMInfoModel& VM(tui::Headless<Model>& h) { return h.model().VMInfo(); }
  // Callers use this only after a status line is expected, because back() needs a non-empty list.
  static const std::string& LastStatus(tui::Headless<Model>& h) { return VM(h).StatusMessages().back(); }
};

TEST_F(AdvancedRootTest, RunFlowOpensTheFormWithTheVMsDefaults) {
  struct Case {
    const char* name;
    const char* project;  // tavro-config.yml, or null for none
    std::string dataset;
    std::string url;
    std::string want_path;
  };
  // Read once, before the loop, because the relative case expects its path to be joined onto this
  // directory.
  const std::string cwd = base::CurrentDir().value();
  const Case cases[] = {
      {"relative flows path", "datasets:\n  base:\n    metadata: {name: B, flows_path: flows/main.yml}\n", "base",
       "https://vm-42.example", cwd + "/flows/main.yml"},
      {"absolute flows path", "datasets:\n  base:\n    metadata: {name: B, flows_path: /srv/f.yml}\n", "base",
       "https://vm-42.example", "/srv/f.yml"},
      {"dataset without flows", "datasets:\n  base:\n    metadata: {name: B}\n", "base", "https://vm", ""},
      {"dataset not in the file", "datasets:\n  base:\n    metadata: {name: B, flows_path: f.yml}\n", "other",
       "https://vm", ""},
      {"no project file, no URL", nullptr, "base", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveAll(work_.Path("tavro-config.yml"));
    if (c.project) work_.Write("tavro-config.yml", c.project);
    auto h = Root();
    OpenVM(h, c.dataset, c.url);
    const tui::Cmd cmd = h.Send(executeAdvancedActionMsg{"Run Flow"});
    EXPECT_EQ(h.model().CurrentView(), ViewFlowEntry);
    // The returned command must include the text-input blink start, which shows the form's cursor.
    EXPECT_TRUE(Yields<tui::InitialBlinkMsg>(cmd));
    EXPECT_EQ(h.model().FlowEntry().Input(FlowEntryModel::kURL).Value(), c.url);
    EXPECT_EQ(h.model().FlowEntry().Input(FlowEntryModel::kFlowPath).Value(), c.want_path);
    EXPECT_EQ(h.model().FlowEntry().Input(FlowEntryModel::kFlowName).Value(), "login");
    // Opening the form writes nothing to the VM screen's status lines.
    EXPECT_TRUE(VM(h).StatusMessages().empty());
  }
}

TEST_F(AdvancedRootTest, ASubmittedFlowRunsForTheVMScreenAndItsResultShowsThere) {
  auto h = Root();
  OpenVM(h, "base", "https://vm-42.example");
  h.Send(executeAdvancedActionMsg{"Run Flow"});
  // The first tab and ctrl+u empty the prefilled flow-path field before the new path is typed. The
  // second tab and enter submit the form with the URL and the name "login" left as they were.
  h.Keys({"tab", "ctrl+u"});
  h.Type("/p/flows.yml");
  h.Keys({"tab", "enter"});
  // The form's message reaches the root; the run starts and reports to the VM screen.
  h.Deliver();
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  const auto& lines = VM(h).StatusMessages();
  // The check that two lines exist comes before either line is indexed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Running flow 'login' against https://vm-42.example...");
  // No run_flow.py beside this test program.
  EXPECT_TRUE(lines[1].starts_with("❌ Flow execution failed: run_flow.py not found at ")) << lines[1];
  // The failed result frees the screen again.
  EXPECT_FALSE(VM(h).RunningCommand());
}

// Table of four tools. Each one adds one status line, marks the screen busy, and returns a batch
// of exactly two commands.
TEST_F(AdvancedRootTest, BackgroundToolsMarkTheScreenBusyWithItsSpinner) {
  struct Case {
    const char* action;
    const char* status;
  };
  const Case cases[] = {
      {"Get State", "Fetching simulator state..."},
      {"Audit Ignore UI", "Launching Audit Ignore UI in browser..."},
      {"Set up root SSH", "Setting up root SSH password..."},
      {"Authenticate ECR", "Authenticating Docker with AWS ECR..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Tasks are not run automatically here, so the busy state can be seen between the action and
    // its result.
    auto h = Root(/*run_tasks=*/false);
    OpenVM(h);
    // A second round drains any follow-up work from the screen's start-up, so `before` counts
    // lines on a settled screen.
    h.runner().RunTasks();
    h.Deliver();
    const std::size_t before = VM(h).StatusMessages().size();
    const tui::Cmd cmd = h.Send(executeAdvancedActionMsg{c.action});
    EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
    ASSERT_EQ(VM(h).StatusMessages().size(), before + 1);
    EXPECT_EQ(LastStatus(h), c.status);
    EXPECT_TRUE(VM(h).RunningCommand());
    EXPECT_EQ(tui::FlattenKinds(cmd).size(), 2u) << "the spinner's tick and the tool";
    // Each ends in its result for this VM screen, which frees it.
    h.runner().RunTasks();
    h.Deliver();
    EXPECT_FALSE(VM(h).RunningCommand()) << LastStatus(h);
    // With no tools on PATH, every result is a failure. Its last line is either the error mark or
    // an indented detail line.
    EXPECT_TRUE(LastStatus(h).starts_with("❌") || LastStatus(h).starts_with("   ")) << LastStatus(h);
  }
}

// The first block shows that an empty SSH host gives no command and one error line. The second
// block shows that once a setup result has been accepted, asking again only warns.
TEST_F(AdvancedRootTest, RootSSHIsRefusedWithoutAHostAndNotRepeated) {
  {
    auto h = Root();
    OpenVM(h, "base", "", /*ssh_host=*/"");
    const tui::Cmd cmd = h.Send(executeAdvancedActionMsg{"Set up root SSH"});
    EXPECT_FALSE(cmd);
    EXPECT_EQ(LastStatus(h), "❌ SSH host not configured. Cannot set up root SSH.");
    EXPECT_FALSE(VM(h).RunningCommand());
  }
  auto h = Root(/*run_tasks=*/false);
  OpenVM(h);
  h.Send(executeAdvancedActionMsg{"Set up root SSH"});
  // The platform granted it (this screen's origin); the SSH configuration edit follows.
  h.Send(rootPasswordSetupMsg{std::nullopt, VM(h).GetOrigin()});
  ASSERT_TRUE(VM(h).RootPasswordSetup());
  const std::size_t before = VM(h).StatusMessages().size();
  const tui::Cmd again = h.Send(executeAdvancedActionMsg{"Set up root SSH"});
  EXPECT_FALSE(again);
  ASSERT_EQ(VM(h).StatusMessages().size(), before + 1);
  EXPECT_EQ(LastStatus(h), "⚠️  Root SSH password is already configured");
}

// The action does not open the tunnel itself. It returns a navigation command that carries the
// VM's public ID, and only delivering that command switches to the port form.
TEST_F(AdvancedRootTest, OpenProxytunnelAsksForThePortThenOpensItForTheVMScreen) {
  auto h = Root(/*run_tasks=*/false);
  OpenVM(h);
  const tui::Cmd ask = h.Send(executeAdvancedActionMsg{"Open Proxytunnel"});
  ASSERT_TRUE(Yields<navigateToProxytunnelPortMsg>(ask));
  EXPECT_EQ(Yields<navigateToProxytunnelPortMsg>(ask)->publicID, "pub-42");
  h.Deliver();
  ASSERT_EQ(h.model().CurrentView(), ViewProxytunnelPort);
  EXPECT_EQ(h.model().ProxytunnelPort().PublicID(), "pub-42");

  h.Type("5432");
  h.Key("enter");
  // Both counts are taken before the form's message is delivered, so the later comparisons measure
  // only what that message causes.
  const std::size_t tasks = h.runner().PendingTasks().size();
  const std::size_t lines = VM(h).StatusMessages().size();
  h.Deliver();
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  // Exactly one new task is queued: the tunnel itself.
  EXPECT_EQ(h.runner().PendingTasks().size(), tasks + 1) << "the tunnel opens in the background";
  EXPECT_EQ(VM(h).StatusMessages().size(), lines) << "no status line, and the screen's Init is not run again";
  EXPECT_FALSE(VM(h).RunningCommand());
}

// Real /bin/sleep processes stand in for tunnels, so the test can check which of them the model
// ends.
TEST_F(AdvancedRootTest, ATunnelGoesToItsVMScreenWhereverTheUserIsAndIsEndedWhenThatScreenIsGone) {
  auto sleeper = [] {
    // The process is started directly by path, because PATH holds nothing runnable here.
    auto p = base::Process::Start({.args = {"/bin/sleep", "60"}});
    EXPECT_TRUE(p.has_value());
    return *p;
  };
  auto h = Root(/*run_tasks=*/false);
  OpenVM(h);
  const Origin first = VM(h).GetOrigin();

  // Came up while the user was in the advanced menu: still the VM screen's.
  h.Send(NavigateMsg{ViewAdvanced});
  auto kept = sleeper();
  // Fields in order: local port 15432, remote port 5432, the process, no error, and the origin of
  // the screen that asked for the tunnel.
  h.Send(proxytunnelOpenedMsg{15432, 5432, kept, std::nullopt, first});
  EXPECT_EQ(h.model().CurrentView(), ViewAdvanced);
  ASSERT_EQ(VM(h).ProxytunnelMappings().size(), 1u);
  EXPECT_EQ(VM(h).ProxytunnelMappings()[0], (proxytunnelMapping{15432, 5432}));
  EXPECT_EQ(LastStatus(h), "✓ Proxytunnel: 127.0.0.1:15432 → remote:5432");

  // A new VM's screen never adopts a tunnel opened for the one before: it is ended.
  OpenVM(h, "base", "", "sandbox-2");
  ASSERT_NE(VM(h).GetOrigin(), first);
  auto stale = sleeper();
  const pid_t pid = stale->Pid();
  // This message is tagged with the first screen's origin, which no longer matches the screen that
  // is shown.
  h.Send(proxytunnelOpenedMsg{13306, 3306, stale, std::nullopt, first});
  // The test drops its own handle to the process, so only the model's handling can end it.
  stale.reset();
  EXPECT_TRUE(VM(h).ProxytunnelMappings().empty());
  // Runs the queued task that ends the stale process.
  h.runner().RunTasks();
  EXPECT_TRUE(WaitUntilGone(pid, std::chrono::seconds(10))) << "the stale tunnel still runs";
  EXPECT_EQ(StateOf(kept->Pid()), ProcState::kAlive) << "the adopted one is the first screen's to end";
  (void)kept->Kill();
}

// Root() is called without OpenVM, so no VM screen has a sandbox. Every tool, the tunnel request
// and a submitted flow all return no command, and the view stays on the VM screen.
TEST_F(AdvancedRootTest, WithoutAVMTheToolsStartNothing) {
  auto h = Root();
  for (const char* action : {"Get State", "Run Flow", "Open Proxytunnel", "Set up root SSH", "Audit Ignore UI"}) {
    SCOPED_TRACE(action);
    EXPECT_FALSE(h.Send(executeAdvancedActionMsg{action}));
    EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  }
  EXPECT_FALSE(h.Send(openTunnelMsg{"pub-1", 5432}));
  EXPECT_FALSE(h.Send(flowConfigEnteredMsg{"http://x", "f.yml", "login"}));
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
}

}  // namespace
}  // namespace tavro::testing
