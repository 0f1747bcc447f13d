// The VM configuration screen: the form and its checks, the provisioning view and its
// status lines, the phases driven by their result messages, results of another screen
// instance, the failures that delete the VM, and the keys the root takes or leaves.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/screens/vm_config.hpp"
#include "cli/screens/vm_config_form.hpp"
#include "sdk/models/codec.hpp"
#include "shell_fixture.hpp"
#include "tui/style/width.hpp"

namespace tavro::testing {
namespace {

using namespace cli;
using Lines = std::vector<std::string>;

// A VM with fixed ids. Two calls with the same id compare equal, which the hand-over checks rely
// on.
sdk::Sandbox Vm(const std::string& id = "pub-1") {
  sdk::Sandbox vm;
  vm.PublicId = id;
  vm.JobGroupId = "grp-1";
  vm.CorrelationId = "corr-1";
  return vm;
}

class VMConfigTest : public ShellTest {
 protected:
  using Screen = tui::Headless<VMConfigModel>;

  // A blank form. Options such as kKeepTasks leave tasks pending instead of running them.
  Screen Form(tui::HeadlessOptions options = {}) {
    Screen h(NewVMConfigModel(Client()), options);
    h.Init();
    return h;
  }
  // Starts straight into creation for dataset base and service shop, with 2 CPUs, 1024 MB and
  // 20480 MB of disk. Tasks are kept, and the Deliver starts the stopwatch, so the view shows
  // elapsed time.
  Screen FromConfig(tui::HeadlessOptions options = kKeepTasks) {
    Screen h(NewVMConfigModelFromConfig(Client(), "base", buildConfig(std::nullopt, 2, 1024, 20480), "shop"), options);
    h.Init();
    h.Deliver();  // the stopwatch starts
    return h;
  }
  // The simulator path: espocrm, artifact art-1, version v2, dataset sales. It skips the form and,
  // like FromConfig, starts its stopwatch.
  Screen FromArtifact() {
    Screen h(NewVMConfigModel(Client(), Sim("espocrm"), "art-1", "v2", "sales"), kKeepTasks);
    h.Init();
    h.Deliver();
    return h;
  }
  // Clears the focused field and types `text` into it.
  static void Fill(Screen& h, const std::string& text) {
    // Eight backspaces clear any default, the longest being 10240 with five characters.
    for (int i = 0; i < 8; ++i) h.Key("backspace");
    h.Type(text);
  }
  // Walks the form from the top with enter, filling the first fields.
  static void Submit(Screen& h, const std::vector<std::string>& texts, bool save = false) {
    for (const auto& text : texts) {
      Fill(h, text);
      h.Key("enter");
    }
    while (h.model().Form().FocusedIndex() < 5) h.Key("enter");
    if (save) h.Key("y");
    h.Key("enter");
    h.Key("enter");
  }
};

TEST_F(VMConfigTest, NumericFieldsAcceptTheirRangeAndEmptiness) {
  struct Case {
    int lo, hi;
    std::string value, error;
  };
  // Bounds are inclusive and an empty value is accepted. 99999999999999999999 is reported as not a
  // number rather than out of range.
  const std::vector<Case> cases = {
      {1, 2, "", ""},           {1, 2, "0", "must be between 1-2"},
      {1, 2, "2", ""},          {1, 2, "two", "must be a number"},
      {128, 4096, "4096", ""},  {128, 4096, "4097", "must be between 128-4096"},
      {1024, 102400, "102400", ""}, {1024, 102400, "1023", "must be between 1024-102400"},
      {1024, 102400, "99999999999999999999", "must be a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRange(c.value, c.lo, c.hi), c.error) << c.value;

  // On the form a refused value stays under its field and holds the form back.
  auto h = Form();
  // The first field is cpu (1-2). A refused 0 keeps focus there, shows its message, and starts
  // nothing.
  Fill(h, "0");
  h.Key("enter");
  EXPECT_EQ(h.model().Form().FocusedIndex(), 0);
  EXPECT_EQ(h.model().Form().Error("cpu"), "must be between 1-2");
  EXPECT_TRUE(Contains(h.View(), "must be between 1-2"));
  EXPECT_FALSE(h.model().Started());
}

TEST_F(VMConfigTest, TheFormShowsItsSevenFieldsUnderItsTitle) {
  auto h = Form();
  const std::string view = h.View();
  EXPECT_TRUE(Contains(view, "Tavro Sandbox CLI"));
  EXPECT_TRUE(Contains(view, "Configure Virtual Machine"));
  for (const char* text : {"CPU Count", "Number of virtual CPU cores (1-2)", "Memory (MB)", "Disk Space (MB)",
                           "Dataset Name", "Service Name", "Save Configuration", "Create VM"}) {
    EXPECT_TRUE(Contains(view, text)) << text;
  }
  EXPECT_TRUE(h.model().TypingText());
  EXPECT_FALSE(h.model().Busy());
}

TEST_F(VMConfigTest, ClearedFieldsGiveTheDefaultsAndEmptyNamesTheirs) {
  auto h = Form(kKeepTasks);
  // Empty text in the three numeric fields gives the defaults 1 CPU, 512 MB and 10240 MB, and an
  // empty dataset name gives base.
  Submit(h, {"", "", ""});
  const auto& m = h.model();
  ASSERT_TRUE(m.Started());
  EXPECT_TRUE(m.Creating());
  EXPECT_TRUE(m.Busy());
  EXPECT_EQ(m.DatasetConfig(), buildConfig(std::nullopt, 1, 512, 10240));
  EXPECT_EQ(m.Dataset(), "base");
  EXPECT_EQ(m.Service(), "") << "the service typed goes only into the saved file";
  EXPECT_EQ(m.StatusMessages(), Lines{"Starting VM creation..."});
  EXPECT_FALSE(base::Exists(work_.Path("tavro-config.yml"))) << "saving was left at No";

  // The form is not offered again, nor submitted twice.
  const auto tasks = h.runner().PendingTasks().size();
  h.Key("enter");
  EXPECT_EQ(h.runner().PendingTasks().size(), tasks);
}

TEST_F(VMConfigTest, SavingWritesTheFileInTheCreationAndTheCreationGoesOn) {
  auto h = Form();  // tasks run: the creation is refused at once by the unreachable client
  // The five texts are cpu, memory, disk, dataset and service. true sets the save field to yes.
  Submit(h, {"2", "2048", "20480", "qa", "crm"}, true);
  h.Deliver();
  const auto saved = base::ReadFile(work_.Path("tavro-config.yml"));
  ASSERT_TRUE(saved.has_value());
  // The saved file holds service crm and one dataset, qa, with the entered sizes.
  EXPECT_EQ(*saved, sdk::EncodeYAML(sdk::TavroConfig{"crm", {{"qa", buildConfig(std::nullopt, 2, 2048, 20480)}}}));
  // Every line the creation queued comes before its result, in order, the one the
  // running wait had taken first among them.
  const auto& lines = h.model().StatusMessages();
  // Eight lines: six queued by the creation, then the failure and its hint.
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"Starting VM creation...", "=== CREATE SANDBOX CONFIG ===", "Dataset: qa"}));
  EXPECT_TRUE(lines[3].starts_with("Config:\n{"));
  EXPECT_EQ(Lines(lines.begin() + 4, lines.begin() + 6), (Lines{"=============================", "Creating VM via API..."}));
  EXPECT_TRUE(lines.end()[-2].starts_with("❌ VM provisioning failed: request failed: ")) << lines.end()[-2];
  // Nothing listens on the port: what to do about an unreachable platform.
  EXPECT_TRUE(lines.back().starts_with("   → the platform could not be reached: check TAVRO_BASE_URL")) << lines.back();
  EXPECT_FALSE(h.model().Busy());
  EXPECT_FALSE(h.model().Timer().Running());
  EXPECT_FALSE(Contains(h.View(), "elapsed"));
}

TEST_F(VMConfigTest, SimulatorAndConfigPathsStartAtOnce) {
  auto artifact = FromArtifact();
  EXPECT_TRUE(artifact.model().SkipForm());
  EXPECT_EQ(artifact.model().StatusMessages(), Lines{"Starting VM creation for espocrm..."});
  EXPECT_EQ(artifact.model().Dataset(), "sales");
  EXPECT_EQ(artifact.model().DatasetConfig().Metadata.Name, "espocrm");
  EXPECT_EQ(artifact.model().DatasetConfig().Metadata.Description, "") << "no description: empty, not the generic one";
  // Two tasks run at once: the creation and the first wait for status lines.
  EXPECT_EQ(artifact.runner().PendingTasks().size(), 2u) << "the creation and the first wait";

  auto config = FromConfig();
  EXPECT_EQ(config.model().StatusMessages(), Lines{"Starting VM creation for dataset: base..."});
  EXPECT_EQ(config.model().Service(), "shop");
  // The stopwatch was started by FromConfig's Deliver, so 0.0 seconds show before any time passes.
  EXPECT_TRUE(Contains(config.View(), "⏱  0.0s elapsed"));
}

TEST_F(VMConfigTest, StatusLinesFollowTheirKinds) {
  struct Case {
    std::string name;
    Lines lines;
    std::string want;
  };
  // Each case renders with the spinner text "⣾ " at width 80. Ticked and plain lines get six
  // spaces; the newest running step gets the spinner in their place. Multi-line debug text is
  // indented under its first line.
  const std::vector<Case> cases = {
      {"the newest plain line has the spinner, earlier ones a tick",
       {"Starting VM creation...", "Creating VM via API..."},
       "      ✓ Starting VM creation...\n    ⣾  Creating VM via API...\n"},
      {"debug lines never get the spinner",
       {"=== CREATE SANDBOX CONFIG ===", "Dataset: base", "Artifact ID: a-1", "Config:\n{\n  \"x\": 1\n}"},
       "      === CREATE SANDBOX CONFIG ===\n      Dataset: base\n      Artifact ID: a-1\n      Config:\n"
       "        {\n          \"x\": 1\n        }\n"},
      {"\"Config:\" anywhere makes a debug line", {"stream says Config: ok"}, "      stream says Config: ok\n"},
      {"error lines have neither tick nor spinner, and end the step before them",
       {"VM created (ID: p)", "❌ VM provisioning failed: boom", "[DEBUG] Scanner error: x"},
       "      ✓ VM created (ID: p)\n      ❌ VM provisioning failed: boom\n      [DEBUG] Scanner error: x\n"},
      {"an error last", {"Monitoring VM provisioning...", "❌ Sandbox setup failed: x"},
       "      ✓ Monitoring VM provisioning...\n      ❌ Sandbox setup failed: x\n"},
      {"the spinner stays on the newest step, not on a debug line after it",
       {"Monitoring VM provisioning...", "[DEBUG] SSE connected"},
       "    ⣾  Monitoring VM provisioning...\n      [DEBUG] SSE connected\n"},
      {"a line with its own sign gets no second one; details and empty lines stay as they are",
       {"⚠️  dataset 'x' already in tavro-config.yml, not saved", "✓ SSH configured", "", "   → a step",
        "Creating VM via API..."},
       "      ⚠️  dataset 'x' already in tavro-config.yml, not saved\n      ✓ SSH configured\n\n         → a step\n"
       "    ⣾  Creating VM via API...\n"},
      {"a stream's escape sequences are shown, not obeyed", {"\x1b]0;owned\x07" "step\x1b[2J"},
       "    ⣾  \uFFFD]0;owned\uFFFDstep\uFFFD[2J\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Colours are stripped before comparing, so the cases check only text and layout.
    EXPECT_EQ(Trimmed(tui::StripAnsi(renderStatusLines(c.lines, "⣾ ", 80))), c.want);
  }
  // Nothing runs: no spinner, every step ticked.
  EXPECT_EQ(Trimmed(tui::StripAnsi(renderStatusLines({"a", "b"}, "", 80))), "      ✓ a\n      ✓ b\n");
  // Long lines wrap within the window, every character kept: a word longer than a row is
  // broken, not cut.
  const std::string id = std::string(60, 'x');
  // At width 40 each row may hold 39 columns. Fields splits on whitespace and the pieces are
  // joined without separators, so the whole text, spinner included, must reappear unbroken in
  // order.
  const std::string wrapped = tui::StripAnsi(renderStatusLines({"❌ failed for " + id + " tail", "id " + id}, "⣾ ", 40));
  for (const auto& line : base::Split(wrapped, "\n")) EXPECT_LE(tui::DisplayWidth(line), 39) << line;
  EXPECT_EQ(base::Join(base::Fields(wrapped), ""), "❌failedfor" + id + "tail⣾id" + id);
}

TEST_F(VMConfigTest, APhaseRunsFromItsResultsToTheHandOver) {
  auto h = FromConfig();
  const Origin mine = h.model().origin();
  // Status lines tagged with the screen's own origin are taken. The empty one adds nothing.
  h.Send(statusUpdateMsg{"VM created (ID: pub-1)", mine});
  h.Send(statusUpdateMsg{"", mine});
  EXPECT_EQ(h.model().StatusMessages().back(), "VM created (ID: pub-1)");
  EXPECT_TRUE(h.model().Creating());

  h.runner().ClearMessages();
  const auto before = h.runner().PendingTasks().size();
  h.Send(sandboxCreatedMsg{Vm(), std::nullopt, mine});
  EXPECT_TRUE(h.model().SettingUp());
  EXPECT_TRUE(h.model().Busy());
  // The created VM starts the setup task only; a wait is already pending, so no second one is
  // added.
  EXPECT_EQ(h.runner().PendingTasks().size(), before + 1) << "the setup, and no second wait while one is out";

  h.Send(sandboxSetupCompleteMsg{"root@pub-1", "sandbox-1", "/h/ssh_1.conf", "/h/ssh_1_key", std::nullopt, mine});
  EXPECT_FALSE(h.model().SettingUp());
  EXPECT_TRUE(h.model().Busy()) << "until the hand-over";
  // The success line reports how long the setup took.
  EXPECT_TRUE(h.model().StatusMessages().back().starts_with("✓ Sandbox setup complete! (took ")) << h.View();
  h.Deliver();  // the stopwatch's stop
  EXPECT_FALSE(Contains(h.View(), "elapsed"));
  EXPECT_EQ(h.Last<navigateToVMInfoMsg>(), nullptr) << "not before the second has passed";

  // The hand-over fires after exactly 1000 ms of runner time, not at 999.
  h.runner().Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(h.Last<navigateToVMInfoMsg>(), nullptr);
  h.runner().Advance(std::chrono::milliseconds(1));
  const auto* next = h.Last<navigateToVMInfoMsg>();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->sandbox, Vm());
  EXPECT_EQ(next->dataset, "base");
  EXPECT_EQ(next->sshURL, "root@pub-1");
  EXPECT_EQ(next->sshHost, "sandbox-1");
  EXPECT_EQ(next->sshConfigPath, "/h/ssh_1.conf");
  EXPECT_EQ(next->sshPrivateKeyPath, "/h/ssh_1_key");
  EXPECT_FALSE(next->fromExistingSim);
}

// A 12-row window cannot hold the twelve step lines plus the rest, so older lines are printed
// above the frame as the launch runs. PrintRest prints what the frame still holds. Every status
// line must occur in the joined scrollback, in order and only once.
TEST_F(VMConfigTest, EveryLineOfALaunchEndsInTheScrollbackOnceAndInOrder) {
  auto h = FromConfig();
  const Origin mine = h.model().origin();
  h.Send(tui::WindowSizeMsg{80, 12});
  for (char c = 'a'; c <= 'l'; ++c) h.Send(statusUpdateMsg{std::string("step ") + c, mine});
  h.Send(sandboxCreatedMsg{Vm(), std::nullopt, mine});
  h.Send(sandboxSetupCompleteMsg{"root@pub-1", "sandbox-1", "c", "k", std::nullopt, mine});
  ASSERT_FALSE(h.Printed().empty()) << "a short window prints the oldest lines while the launch runs";
  // What the frame still holds goes above it when the VM screen takes the frame.
  const tui::Cmd rest = h.model().PrintRest();
  std::string scrollback = base::Join(h.Printed(), "\n");
  for (const auto& m : tui::CollectMessages(rest)) scrollback += "\n" + m.As<tui::PrintAboveMsg>()->text;
  // at moves past each found line, so a line found earlier in the scrollback counts as out of
  // order.
  std::size_t at = 0;
  for (const auto& line : h.model().StatusMessages()) {
    const std::size_t found = scrollback.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << scrollback;
    EXPECT_EQ(scrollback.find(line, found + line.size()), std::string::npos) << "printed twice: " << line;
    at = found + line.size();
  }
  // A second PrintRest yields nothing: the lines already printed are remembered.
  EXPECT_TRUE(tui::CollectMessages(h.model().PrintRest()).empty()) << "nothing is printed a second time";
}

TEST_F(VMConfigTest, TheArtifactPathHandsOverItsArtifact) {
  auto h = FromArtifact();
  const Origin mine = h.model().origin();
  h.Send(sandboxCreatedMsg{Vm(), std::nullopt, mine});
  h.Send(sandboxSetupCompleteMsg{"root@pub-1", "sandbox-1", "c", "k", std::nullopt, mine});
  h.runner().Advance(std::chrono::seconds(1));
  const auto* next = h.Last<navigateToVMInfoMsg>();
  ASSERT_NE(next, nullptr);
  // fromExistingSim marks the artifact path. artifactID, version and dataset come from the
  // simulator constructor.
  EXPECT_TRUE(next->fromExistingSim);
  EXPECT_EQ(next->artifactID, "art-1");
  EXPECT_EQ(next->version, "v2");
  EXPECT_EQ(next->dataset, "sales");
}

TEST_F(VMConfigTest, ResultsOfAnotherInstanceChangeNothing) {
  auto old_launch = FromConfig();
  // The first launch's origin tags its late results, which then reach a newer form.
  const Origin theirs = old_launch.model().origin();
  auto h = Form(kKeepTasks);
  const std::string view = h.View();
  for (const tui::Msg& stale :
       std::vector<tui::Msg>{sandboxCreatedMsg{Vm(), std::nullopt, theirs}, statusUpdateMsg{"late line", theirs},
                             sandboxSetupCompleteMsg{"u", "h", "c", "k", std::nullopt, theirs},
                             launchVMDeletedMsg{"pub-1", std::nullopt, theirs}}) {
    // Results tagged with another instance's origin are dropped. Send returns no command, and
    // neither state, tasks nor view change.
    EXPECT_FALSE(h.Send(stale));
  }
  EXPECT_FALSE(h.model().Started());
  EXPECT_FALSE(h.model().SettingUp());
  EXPECT_TRUE(h.model().StatusMessages().empty());
  EXPECT_TRUE(h.runner().PendingTasks().empty());
  EXPECT_EQ(h.View(), view);
}

TEST_F(VMConfigTest, FailuresAfterTheVMExistsDeleteIt) {
  struct Case {
    std::string name;
    bool created;  // the failure is the setup's (else the provisioning's)
  };
  for (const auto& c : std::vector<Case>{{"provisioning", false}, {"setup", true}}) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveFile(work_.Path("setup_error.txt"));
    auto h = FromConfig();
    const Origin mine = h.model().origin();
    if (c.created) {
      h.Send(sandboxCreatedMsg{Vm(), std::nullopt, mine});
      h.Send(sandboxSetupCompleteMsg{"", "", "", "", base::Error("operation error: dataset broken"), mine});
      // The failure is followed by the hint and the deletion line, so it sits third from the end.
      EXPECT_EQ(h.model().StatusMessages().end()[-3], "❌ Sandbox setup failed: operation error: dataset broken");
    } else {
      h.Send(sandboxCreatedMsg{Vm(), base::Error("VM provisioning failed: operation error: no capacity"), mine});
      // The prefix appears twice because the error's own text already starts with it.
      EXPECT_EQ(h.model().StatusMessages().end()[-3],
                "❌ VM provisioning failed: VM provisioning failed: operation error: no capacity");
    }
    EXPECT_EQ(h.model().StatusMessages().end()[-2], "   → go back with q or esc and launch again");
    EXPECT_EQ(h.model().StatusMessages().back(), "Deleting VM pub-1 so that no VM is left running...");
    // Busy is off once the launch has failed, though the deletion is still pending.
    EXPECT_FALSE(h.model().Busy());

    // The deletion (refused here: nothing listens) and, for a setup, the error file.
    h.runner().RunTasks();
    h.Deliver();
    const std::string refused = h.model().StatusMessages().back();
    EXPECT_TRUE(refused.starts_with("❌ VM pub-1 could not be deleted: ")) << refused;
    EXPECT_TRUE(refused.ends_with("It stays recorded: Main Menu → Running VMs → close it again")) << refused;
    ASSERT_TRUE(h.model().LaunchedVM()) << "a VM that may still run is still the launch's";
    EXPECT_EQ(base::ReadFile(work_.Path("setup_error.txt")).value_or("none"),
              c.created ? "Sandbox setup failed: operation error: dataset broken" : "none");
    EXPECT_FALSE(Contains(h.View(), "elapsed"));
  }
  // Once deleted, the line says so.
  auto h = FromConfig();
  // When the deletion succeeds, the line says so and LaunchedVM is cleared.
  h.Send(sandboxCreatedMsg{Vm(), base::Error("x"), h.model().origin()});
  h.Send(launchVMDeletedMsg{"pub-1", std::nullopt, h.model().origin()});
  EXPECT_EQ(h.model().StatusMessages().back(), "✓ VM pub-1 deleted; its local files removed");
  EXPECT_FALSE(h.model().LaunchedVM());
}

TEST_F(VMConfigTest, ARefusedCreationHasNoVMToDelete) {
  auto h = FromConfig();
  // An empty sandbox means no VM was made, so no deletion is queued: the task count stays at the
  // two started at Init.
  h.Send(sandboxCreatedMsg{{}, base::Error("API error (400): quota"), h.model().origin()});
  EXPECT_EQ(h.model().StatusMessages().end()[-2], "❌ VM provisioning failed: API error (400): quota");
  EXPECT_EQ(h.runner().PendingTasks().size(), 2u) << "only the creation and the wait started at Init";
  // What to do, and the keys to do it with.
  EXPECT_EQ(h.model().StatusMessages().back(), "   → go back with q or esc and launch again");
  EXPECT_TRUE(Contains(h.View(), "q/esc: back • ctrl+c: quit"));
}

TEST_F(VMConfigTest, AnErrorFileThatCannotBeWrittenIsPrintedAboveTheFrame) {
  // A directory at setup_error.txt makes the error file unwritable. The write error is printed
  // above the frame while the frame keeps the failure line.
  ASSERT_TRUE(base::MkdirAll(work_.Path("setup_error.txt"), 0755));
  auto h = FromConfig();
  h.Send(sandboxCreatedMsg{Vm(), std::nullopt, h.model().origin()});
  h.Send(sandboxSetupCompleteMsg{"", "", "", "", base::Error("boom"), h.model().origin()});
  h.runner().RunTasks();
  h.Deliver();
  ASSERT_EQ(h.Printed().size(), 1u);
  EXPECT_TRUE(h.Printed()[0].starts_with("Error creating error file: ")) << h.Printed()[0];
  EXPECT_TRUE(Contains(h.View(), "❌ Sandbox setup failed: boom"));
}

TEST_F(VMConfigTest, CtrlCQuitsInEveryStateButFirstWaitsForTheVMToBeNamed) {
  auto form = Form();
  // On the form, before any creation, ctrl+c quits at once.
  EXPECT_TRUE(Quits(form.Key("ctrl+c")));

  // Create has not answered: a VM it makes a moment later would be recorded by nobody.
  auto waiting = FromConfig();
  // Any other key does nothing while the VM is being provisioned.
  EXPECT_FALSE(waiting.Key("x")) << "other keys do nothing while provisioning";
  EXPECT_FALSE(Quits(waiting.Key("ctrl+c")));
  EXPECT_TRUE(waiting.model().WaitingToQuit());
  EXPECT_TRUE(Contains(waiting.View(), "Waiting for the VM's identifier so that it can be")) << waiting.View();
  EXPECT_TRUE(Quits(waiting.Key("ctrl+c"))) << "a second ctrl+c quits at once";

  // Once Create answers (here: refused, nothing listens), the wait ends in a quit.
  auto answered = FromConfig();
  // The ctrl+c wait ends when the refused creation's result is delivered, and the runner then sees
  // the quit.
  answered.Key("ctrl+c");
  answered.runner().RunTasks();
  answered.Deliver();
  EXPECT_TRUE(answered.runner().QuitRequested());

  // With the VM named (and recorded), ctrl+c quits at once.
  auto created = FromConfig();
  // A sandboxCreatedMsg without error names the VM, so nothing is left to wait for.
  created.Send(sandboxCreatedMsg{Vm(), std::nullopt, created.model().origin()});
  EXPECT_TRUE(Quits(created.Key("ctrl+c")));
}

// Keeps tasks pending, so launches started through the root do not fail at once against the
// unreachable client.
class LaunchRootTest : public ShellTest {
 protected:
  tui::Headless<Model> Root() {
    tui::Headless<Model> h{Model{ConfigModel{Client()}}, kKeepTasks};
    h.Init();
    return h;
  }
};

// On the cpu field q is a letter, typed after the default 1 to give 1q, while esc still leaves.
// Five enters reach the yes/no field, where q goes back.
TEST_F(LaunchRootTest, QIsALetterInTextFieldsAndEscStillLeaves) {
  auto h = Root();
  h.Send(NavigateMsg{ViewVMConfig});
  h.Key("q");
  EXPECT_EQ(h.model().CurrentView(), ViewVMConfig);
  EXPECT_EQ(h.model().VMConfig().Form().GetString("cpu"), "1q");
  h.Key("esc");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);

  // On the yes/no field "q" is no letter: it leaves.
  h.Send(NavigateMsg{ViewVMConfig});
  for (int i = 0; i < 5; ++i) h.Key("enter");
  ASSERT_FALSE(h.model().VMConfig().TypingText());
  h.Key("q");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

// While creation is under way, q and esc give no command and the view stays. The first ctrl+c
// starts the wait for the VM's id; the second quits.
TEST_F(LaunchRootTest, NoWayOutWhileAVMIsBeingMadeButCtrlC) {
  auto h = Root();
  h.Send(launchFromConfigMsg{"base", buildConfig(std::nullopt, 1, 512, 10240), "shop"});
  ASSERT_EQ(h.model().CurrentView(), ViewVMConfig);
  for (const char* key : {"q", "esc"}) {
    EXPECT_FALSE(h.Key(key)) << key;
    EXPECT_EQ(h.model().CurrentView(), ViewVMConfig);
  }
  EXPECT_FALSE(Quits(h.Key("ctrl+c"))) << "waits for the VM to be named first";
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));

  // Once the launch failed (and nothing is left to hold), the way out is open again.
  h.Send(sandboxCreatedMsg{{}, base::Error("refused"), h.model().VMConfig().origin()});
  h.Key("esc");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

// launchEnvironmentMsg starts a creation, and opening a blank form afterwards gives a new origin.
// The first creation's result, tagged with the old origin, starts no setup on the newer form.
TEST_F(LaunchRootTest, AStaleCreationResultStartsNoSetupOnANewerForm) {
  auto h = Root();
  h.Send(launchEnvironmentMsg{Sim("espocrm"), std::nullopt, std::nullopt, std::nullopt});
  const Origin first = h.model().VMConfig().origin();
  // The launch menu opens a blank form while the first creation is still out.
  h.Send(NavigateMsg{ViewVMConfig});
  ASSERT_NE(h.model().VMConfig().origin(), first);
  const auto tasks = h.runner().PendingTasks().size();

  h.Send(sandboxCreatedMsg{Vm(), std::nullopt, first});
  EXPECT_FALSE(h.model().VMConfig().Started());
  EXPECT_FALSE(h.model().VMConfig().SettingUp());
  EXPECT_EQ(h.runner().PendingTasks().size(), tasks) << "no setup started";
  EXPECT_TRUE(Contains(h.View(), "Configure Virtual Machine"));
}

// After a failed launch, the blank form opened from the launch menu is new: not started and
// without the old status lines.
TEST_F(LaunchRootTest, BlankVMAfterALaunchIsAFreshForm) {
  auto h = Root();
  h.Send(launchFromConfigMsg{"base", {}, "shop"});
  h.Send(sandboxCreatedMsg{{}, base::Error("refused"), h.model().VMConfig().origin()});
  h.Key("esc");
  h.Send(NavigateMsg{ViewVMConfig});
  EXPECT_FALSE(h.model().VMConfig().Started());
  EXPECT_TRUE(h.model().VMConfig().StatusMessages().empty());
}

}  // namespace
}  // namespace tavro::testing
