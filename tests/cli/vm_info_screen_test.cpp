// The VM management screen without a terminal: the status lines each result adds, the
// information panel, which keys act when it is busy or ready, and the checks of its
// actions.

#include "cli/screens/vm_info.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "shell_fixture.hpp"
#include "support/proc_state.hpp"
#include "support/scripted_http_server.hpp"
#include "tui/style/width.hpp"
#include "tui/widgets/spinner.hpp"

namespace tavro::testing {
namespace {

using namespace cli;
using namespace std::chrono_literals;

// Public id of the VM. It shows up in the sandbox URL, in the panel's Job ID line, in the DELETE
// path the scripted platform answers and in the snapshot hand-over.
constexpr const char* kPublicID = "sbx-7f3a9c21";
// Job group of the VM: heartbeats go to /env/<group>/heartbeat, and the snapshot hand-over carries
// it as jobGroupID.
constexpr const char* kJobGroup = "jg-7f3a";

// The spinner's tick together with exactly one piece of background work.
bool TickAndWork(const tui::Cmd& cmd) {
  // A single command can hold a tick or a task but not both, so only a batch can pass.
  if (cmd.kind() != tui::Cmd::Kind::kBatch) return false;
  // A tick is a child whose emitted message is a spinner tick. Work is a task child with nothing
  // emitted yet, which is work that has not run.
  int ticks = 0, work = 0;
  for (const auto& c : cmd.children()) {
    if (c.emitted() != nullptr && c.emitted()->Is<tui::SpinnerTickMsg>()) {
      ++ticks;
    } else if (c.kind() == tui::Cmd::Kind::kTask && c.emitted() == nullptr) {
      ++work;
    }
  }
  // The size check rejects a batch that has the tick and the task plus anything more.
  return ticks == 1 && work == 1 && cmd.children().size() == 2;
}

// Builds VM screens for the tests on the fixture's home_ and work_ directories and its Client().
class VMScreenTest : public ShellTest {
 protected:
  // By default the screen has SSH set up, uses the fixture's client and beats once an hour, so no
  // test sees a second heartbeat unless it asks for a shorter period.
  VMInfoModel Screen(bool withSSH = true, std::shared_ptr<const sdk::TavroClient> client = nullptr,
                     VMInfoOptions options = {.heartbeatPeriod = 1h}) {
    // No JobId is needed for the panel. Its Job ID line shows PublicId, as the panel test below
    // proves.
    sdk::Sandbox sandbox{.JobId = "job-1", .PublicId = kPublicID, .JobGroupId = kJobGroup,
                         .Url = "https://vm.example/sbx-7f3a9c21/"};
    // A null client falls back to the fixture's Client(), so callers pass a client only when they
    // need the scripted platform.
    auto screen = NewVMInfoModel(client ? client : Client(), sandbox, "base", false, std::nullopt, std::nullopt,
                                 std::move(options));
    // Without CompleteSetup there is no SSH host or config, and Init then starts no registry
    // login.
    if (withSSH) {
      // The arguments are the SSH URL, host, config path and key path. The panel builds its SSH
      // line from the host and config path.
      screen.CompleteSetup("ssh://sbx-7f3a9c21@proxy:22", "sandbox-1", home_.Path(".tavro/ssh_1.conf"),
                           home_.Path(".tavro/ssh_1_key"));
    }
    return screen;
  }
  // Tasks are kept, not run: the tests look at what would start.
  tui::Headless<VMInfoModel> Driver(VMInfoModel screen) {
    // With run_tasks off, returned commands keep their tasks unrun until runner().RunTasks(). A
    // Headless built without options runs them, and its results arrive through Deliver().
    return tui::Headless<VMInfoModel>(std::move(screen), {.run_tasks = false});
  }
  // The lines added since `before` lines were there.
  static std::vector<std::string> Added(const VMInfoModel& m, std::size_t before) {
    // Precondition: `before` is at most the number of lines, or the slice would start past the
    // end.
    const auto& all = m.StatusMessages();
    // Example: after AddStatus("Working...") a result's own lines are Added(m, 1), whatever it
    // appends after that first line.
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  // A missing log reads as an empty string, so Contains checks on it fail instead of erroring.
  std::string ErrorLog() const { return base::ReadFile(work_.Path("tavro_error.log")).value_or(""); }
};

// ---- Results ----

struct ResultCase {
  // Shown by SCOPED_TRACE, so a failing expectation names its case.
  const char* name;
  // Builds the result for a given origin, so the same case can be aimed at its own screen and then
  // replayed at a second screen.
  std::function<tui::Msg(Origin)> msg;
  std::vector<std::string> lines;  // added
  // True for results that leave the work going: progress lines, an accepted worker, and heartbeat
  // news, which never ends the busy state.
  bool busyAfter;                  // the screen was busy before
};

// Each case starts on a busy screen holding one line, so the expectations see only the result's
// lines and whether it ended the busy state.
TEST_F(VMScreenTest, EveryResultAddsItsLinesAndFreesTheScreenOrNot) {
  // Shared by several cases through the lambdas' reference captures. The line each case adds
  // embeds its message unchanged.
  const base::Error refused("API error (400): refused");
  // With every field set, both Git Hash and S3 URI lines appear. `bare` sets neither, and the
  // snapshot-without-hash case shows both lines left out.
  sdk::CreateSnapshotResponse snap{.ArtifactId = "art-9", .Status = "completed", .S3Uri = "s3://b/k", .GitHash = "abc123"};
  sdk::CreateSnapshotResponse bare{.ArtifactId = "art-9", .Status = "queued"};
  const std::vector<ResultCase> cases = {
      {"login failed",
       [](Origin o) {
         // Each non-blank line of the error is trimmed and indented three spaces, so "\n \n
         // refused  " adds only "   refused". A hint line follows the detail.
         return ecrAuthenticatedMsg{base::Error("failed to login to ECR on VM: exit status 1\nOutput: Error\n \n  refused  "), o};
       },
       {"❌ ECR authentication failed", "   failed to login to ECR on VM: exit status 1", "   Output: Error", "   refused",
        "   → check that 'aws' is installed and logged in ('aws sts get-caller-identity'), then choose Advanced → "
        "Authenticate ECR"},
       false},
      {"login done", [](Origin o) { return ecrAuthenticatedMsg{std::nullopt, o}; },
       {"✓ Successfully authenticated Docker with AWS ECR (valid for 12 hours)"}, false},
      {"service failed",
       [](Origin o) { return serviceStartedMsg{.err = base::Error("git push failed: exit status 1\nOutput: rejected"), .origin = o}; },
       {"❌ Failed to start service", "   git push failed: exit status 1", "   Output: rejected"}, false},
      {"service started",
       [](Origin o) {
         // The fields are error, repository URL, branch, the service's own lines and origin. The
         // screen adds repository and branch, a blank line, then the service's lines unchanged.
         return serviceStartedMsg{std::nullopt, "https://hub/org/shop.git", "workspace-1700000000",
                                  {"✓ Started docker compose service: web", "⚠ Skipped service 'x' (unknown type: k8s)"}, o};
       },
       {"✓ Service started successfully!", "   Repository: https://hub/org/shop.git", "   Branch: workspace-1700000000", "",
        "✓ Started docker compose service: web", "⚠ Skipped service 'x' (unknown type: k8s)"},
       false},
      {"worker refused", [&](Origin o) { return workerStartedMsg{refused, std::nullopt, o}; },
       {"❌ Worker start failed: API error (400): refused"}, false},
      {"worker accepted",
       [](Origin o) { return workerStartedMsg{std::nullopt, sdk::StartWorkerResponse{"starting", "t", "corr-5"}, o}; },
       {"✓ Worker start initiated!", "   Status: starting", "   Monitoring progress via correlation ID: corr-5"}, true},
      {"worker neither", [](Origin o) { return workerStartedMsg{std::nullopt, std::nullopt, o}; }, {}, true},
      {"worker done", [](Origin o) { return statusUpdateMsg{"✓ Worker setup complete!", o}; }, {"✓ Worker setup complete!"}, false},
      {"progress", [](Origin o) { return statusUpdateMsg{"Applying dataset", o}; }, {"Applying dataset"}, true},
      {"empty progress", [](Origin o) { return statusUpdateMsg{"", o}; }, {}, true},
      {"editor failed", [](Origin o) { return cursorOpenedMsg{base::Error("code command not found in PATH"), o}; },
       {"❌ Failed to open Cursor: code command not found in PATH"}, false},
      {"editor open", [](Origin o) { return cursorOpenedMsg{std::nullopt, o}; }, {"✓ Cursor opened successfully"}, false},
      {"root refused", [&](Origin o) { return rootPasswordSetupMsg{refused, o}; },
       {"❌ Root password setup failed: API error (400): refused"}, false},
      {"snapshot failed",
       [](Origin o) { return snapshotCreatedMsg{base::Error("boom"), {}, {"  ✓ Loaded flows (3 bytes)"}, o}; },
       {"❌ Snapshot failed: boom", "  ✓ Loaded flows (3 bytes)"}, false},
      {"snapshot made", [&](Origin o) { return snapshotCreatedMsg{std::nullopt, snap, {"  ✓ Loaded flows (3 bytes)"}, o}; },
       {"  ✓ Loaded flows (3 bytes)", "✓ Snapshot created successfully!", "   Artifact ID: art-9", "   Status: completed",
        "   Git Hash: abc123", "   S3 URI: s3://b/k"},
       false},
      {"snapshot without hash", [&](Origin o) { return snapshotCreatedMsg{std::nullopt, bare, {}, o}; },
       {"✓ Snapshot created successfully!", "   Artifact ID: art-9", "   Status: queued"}, false},
      {"checkpoint failed", [&](Origin o) { return checkpointCreatedMsg{refused, {}, o}; },
       {"❌ Checkpoint failed: API error (400): refused"}, false},
      {"checkpoint made", [&](Origin o) { return checkpointCreatedMsg{std::nullopt, snap, o}; },
       {"✓ Checkpoint created successfully!", "   Artifact ID: art-9", "   Status: completed", "   S3 URI: s3://b/k"}, false},
      {"tunnel failed", [](Origin o) { return proxytunnelOpenedMsg{0, 5432, nullptr, base::Error("no port"), o}; },
       {"❌ Failed to open proxytunnel: no port"}, false},
      {"tunnel open", [](Origin o) { return proxytunnelOpenedMsg{15432, 5432, nullptr, std::nullopt, o}; },
       {"✓ Proxytunnel: 127.0.0.1:15432 → remote:5432"}, false},
      {"flow failed",
       [](Origin o) { return runFlowCompletedMsg{base::Error("flow execution failed: exit status 2"), "step 1 ok\n\n  step 2 failed  \n", o}; },
       {"❌ Flow execution failed: flow execution failed: exit status 2", "   step 1 ok", "   step 2 failed"}, false},
      {"flow ran", [](Origin o) { return runFlowCompletedMsg{std::nullopt, "all good", o}; },
       {"✅ Flow executed successfully", "   all good"}, false},
      {"audit failed", [](Origin o) { return auditUILaunchedMsg{base::Error("uv not found"), o}; }, {"❌ uv not found"}, false},
      {"audit up", [](Origin o) { return auditUILaunchedMsg{std::nullopt, o}; },
       {"✅ Audit Ignore UI launched at http://localhost:8501"}, false},
      {"state failed", [&](Origin o) { return stateRetrievedMsg{{}, refused, o}; },
       {"❌ Failed to get state: API error (400): refused"}, false},
      {"follow-up lines", [](Origin o) { return statusLinesMsg{{"✓ Root SSH password configured!"}, o}; },
       {"✓ Root SSH password configured!"}, false},
      {"heartbeats failing", [](Origin o) { return heartbeatHealthMsg{true, "heartbeat failed (503)", o}; },
       {"⚠️  Heartbeats are not reaching the platform, which may delete a VM it does not hear from: heartbeat failed (503)"},
       true},
      {"heartbeats back", [](Origin o) { return heartbeatHealthMsg{false, "", o}; },
       {"✓ Heartbeats reach the platform again"}, true},
  };
  // A fresh pair of screens for every case keeps one case's lines and busy state out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Driver(Screen());
    // RunBusy makes the screen busy as a running action would, so busyAfter can show whether the
    // result ended that.
    h.model().RunBusy({});
    // This line is the one that Added(h.model(), 1) skips.
    h.model().AddStatus("Working...");
    h.Send(c.msg(h.model().GetOrigin()));
    EXPECT_EQ(Added(h.model(), 1), c.lines);
    EXPECT_EQ(h.model().RunningCommand(), c.busyAfter);

    // The same result for another instance of the screen changes nothing.
    auto other = Driver(Screen());
    // Busy as well, so the check below can show that nothing freed it.
    other.model().RunBusy({});
    // The origin belongs to `h`, not to `other`, so this is a result meant for another instance of
    // the screen.
    other.Send(c.msg(h.model().GetOrigin()));
    // A result from another screen is dropped entirely: no lines and the busy state kept.
    EXPECT_TRUE(other.model().StatusMessages().empty());
    EXPECT_TRUE(other.model().RunningCommand());
  }
}

// Checks the state results leave behind rather than the lines they add.
TEST_F(VMScreenTest, ResultsChangeWhatTheScreenKnows) {
  auto h = Driver(Screen());
  const Origin o = h.model().GetOrigin();
  // A successful login is remembered, and a later Init then starts no further login.
  h.Send(ecrAuthenticatedMsg{std::nullopt, o});
  EXPECT_TRUE(h.model().ECRAuthenticated());
  // The pushed branch becomes the panel's Last Pushed Branch and is what the snapshot hand-over
  // carries.
  h.Send(serviceStartedMsg{std::nullopt, "https://hub/org/shop.git", "workspace-17", {}, o});
  EXPECT_EQ(h.model().LastPushedBranch(), "workspace-17");
  // A failed snapshot leaves the branch as it was.
  h.Send(snapshotCreatedMsg{base::Error("boom"), {}, {}, o});
  EXPECT_EQ(h.model().LastPushedBranch(), "workspace-17") << "a failed snapshot keeps the branch";
  // A successful snapshot clears the branch, even one that has only an artifact id.
  h.Send(snapshotCreatedMsg{std::nullopt, {.ArtifactId = "a"}, {}, o});
  EXPECT_EQ(h.model().LastPushedBranch(), "");
  // Tunnels are listed in the order they opened.
  h.Send(proxytunnelOpenedMsg{15432, 5432, nullptr, std::nullopt, o});
  h.Send(proxytunnelOpenedMsg{8081, 8080, nullptr, std::nullopt, o});
  EXPECT_EQ(h.model().ProxytunnelMappings(), (std::vector<proxytunnelMapping>{{15432, 5432}, {8081, 8080}}));
  // Both opens are counted as processes even though their process pointers are null.
  EXPECT_EQ(h.model().ProxytunnelProcesses().size(), 2u);

  // A worker that was accepted is followed at once, still busy.
  h.model().RunBusy({});
  // An accepted worker is not the end of the work: the reply starts a task that follows it by
  // correlation id, beside a spinner tick.
  const auto follow = h.Send(workerStartedMsg{std::nullopt, sdk::StartWorkerResponse{"starting", "t", "corr-5"}, o});
  EXPECT_TRUE(TickAndWork(follow));
  EXPECT_TRUE(h.model().RunningCommand());

  // Root access without SSH values to edit.
  auto bare = Driver(Screen(false));
  bare.model().RunBusy({});
  // With no file to change the setup ends at once with a single line and the screen freed. The
  // next test shows the case where an SSH config exists.
  bare.Send(rootPasswordSetupMsg{std::nullopt, bare.model().GetOrigin()});
  EXPECT_TRUE(bare.model().RootPasswordSetup());
  EXPECT_EQ(bare.model().StatusMessages(), std::vector<std::string>{"✓ Root password set!"});
  EXPECT_FALSE(bare.model().RunningCommand());
}

TEST_F(VMScreenTest, RootAccessSwitchesTheVMsSSHConfigurationToRoot) {
  // Written owner-only with the non-root user that the root setup must replace.
  home_.Write(".tavro/ssh_1.conf", "Host sandbox-1\n    HostName localhost\n    User tavro\n", 0600);
  // The password the task writes into the config comes from this variable.
  ScopedEnv password("TAVRO_VM_ROOT_PASSWORD", "r00t-pw");
  // Tasks run here, so the file edit really happens and Deliver() brings its result.
  tui::Headless<VMInfoModel> h(Screen());  // tasks run
  h.model().RunBusy({});
  // With SSH set up, the success only starts the file edit: the flag is set, the screen stays busy
  // and no line is added yet.
  h.Send(rootPasswordSetupMsg{std::nullopt, h.model().GetOrigin()});
  EXPECT_TRUE(h.model().RootPasswordSetup());
  EXPECT_TRUE(h.model().RunningCommand()) << "busy while the file is edited";
  // The edit's result carries the only status line the screen ends with.
  h.Deliver();
  EXPECT_EQ(h.model().StatusMessages(), std::vector<std::string>{"✓ Root SSH password configured!"});
  EXPECT_FALSE(h.model().RunningCommand());
  // The edit puts a password comment under the Host line and changes User from tavro to root,
  // keeping the other lines.
  EXPECT_EQ(base::ReadFile(home_.Path(".tavro/ssh_1.conf")).value_or(""),
            "Host sandbox-1\n    # Password: r00t-pw\n    HostName localhost\n    User root\n");
}

TEST_F(VMScreenTest, RetrievedStateIsSavedByACommand) {
  // A project file naming the service, present while the state is saved.
  work_.Write("tavro-config.yml", "service: shop\n");
  tui::Headless<VMInfoModel> h(Screen());
  h.model().RunBusy({});
  // The retrieved state is saved by a task, so the screen stays busy until its result arrives.
  h.Send(stateRetrievedMsg{{{"records", 3}}, std::nullopt, h.model().GetOrigin()});
  EXPECT_TRUE(h.model().RunningCommand());
  h.Deliver();
  EXPECT_FALSE(h.model().RunningCommand());
  // The saved result adds exactly four lines, and only the first two are pinned here.
  ASSERT_EQ(h.model().StatusMessages().size(), 4u);
  EXPECT_EQ(h.model().StatusMessages()[0], "✅ Simulator state retrieved:");
  // The file name is checked only up to a fixed prefix under states/, so the rest of the name is
  // left free.
  EXPECT_TRUE(h.model().StatusMessages()[1].starts_with("   📄 Saved to: states/state-sbx-7f3a-")) << h.model().StatusMessages()[1];
}

// ---- The information panel ----

TEST_F(VMScreenTest, PanelTextNamesTheVMItsAccessTunnelsBranchAndLatestLines) {
  // No JobId: the panel's Job ID line below shows PublicId.
  sdk::Sandbox sandbox{.PublicId = kPublicID, .JobGroupId = kJobGroup, .Url = "https://vm.example/x/"};
  // Dataset, artifact and version become the Dataset, Artifact and Version lines of the panel.
  auto screen = NewVMInfoModel(Client(), sandbox, "sales", true, "art-1", "v3", {.heartbeatPeriod = 1h});
  // An empty SSH URL is enough here, because host and config path build the SSH line.
  screen.CompleteSetup("", "sandbox-4", "/home/u/.tavro/ssh_4.conf", "/home/u/.tavro/ssh_4_key");
  auto h = Driver(std::move(screen));
  const Origin o = h.model().GetOrigin();
  // The Hub URL sets the Hub Repo line. Without it, as in the next test, that line is left out.
  h.Send(hubRepoURLMsg{"https://hub.example/org/shop", o});
  h.Send(proxytunnelOpenedMsg{15432, 5432, nullptr, std::nullopt, o});
  h.Send(serviceStartedMsg{std::nullopt, "https://hub.example/org/shop.git", "workspace-17", {}, o});
  std::string line;
  // The rule between sections is fifty of the box-drawing character.
  for (int i = 0; i < 50; ++i) line += "─";
  // Sections come in a fixed order. Status lines get two leading spaces, and a detail line's own
  // three spaces make five.
  const std::string want =
      "VM INFORMATION\n" + line + "\n\n" +
      "Job ID:   sbx-7f3a9c21\n"
      "Dataset:  sales\n"
      "Artifact: art-1\n"
      "Version:  v3\n"
      "URL:      https://vm.example/x/\n"
      "Hub Repo: https://hub.example/org/shop\n"
      "\n" + line + "\n\nCONNECTION INFO\n\n"
      "SSH:  ssh -F /home/u/.tavro/ssh_4.conf sandbox-4\n"
      "\nActive Proxytunnels:\n"
      "  • 127.0.0.1:15432 → remote:5432\n"
      "\n" + line + "\n\nHUB BRANCH\n\n"
      "Last Pushed Branch:  workspace-17\n"
      "\n" + line + "\n\nSTATUS\n\n"
      "  ✓ Proxytunnel: 127.0.0.1:15432 → remote:5432\n"
      "  ✓ Service started successfully!\n"
      "     Repository: https://hub.example/org/shop.git\n"
      "     Branch: workspace-17\n"
      "\n";
  // The rendered text must match exactly, so any change of spacing or order in the panel fails
  // here.
  EXPECT_EQ(h.model().renderVMInfoMarkdown(), want);
}

TEST_F(VMScreenTest, PanelSSHLineAndSections) {
  // One row per way of completing the SSH setup, and one for a screen never set up.
  struct Case {
    const char* name;
    bool setup;
    std::string host, config;
    std::string want;  // the SSH line, "" when there is no connection section
  };
  const std::vector<Case> cases = {
      {"host and configuration", true, "sandbox-1", "/c", "SSH:  ssh -F /c sandbox-1"},
      {"host only", true, "sandbox-1", "", "SSH:  ssh sandbox-1"},
      {"neither", true, "", "", "SSH:  ssh://x@proxy"},
      {"not set up", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No SSH setup, no Hub URL and no status lines, so only the connection section can differ
    // between cases.
    auto screen = Screen(false);
    if (c.setup) screen.CompleteSetup("ssh://x@proxy", c.host, c.config, "");
    const std::string text = screen.renderVMInfoMarkdown();
    // The connection section appears exactly when setup was completed.
    EXPECT_EQ(Contains(text, "CONNECTION INFO"), c.setup) << text;
    if (!c.want.empty()) {
      // Bounded by newlines, so the expected SSH line must be a whole line of the text.
      EXPECT_TRUE(Contains(text, "\n" + c.want + "\n")) << text;
    }
    // Sections with nothing to show are left out, not printed empty.
    EXPECT_FALSE(Contains(text, "Hub Repo:"));
    EXPECT_FALSE(Contains(text, "STATUS"));
  }
}

TEST_F(VMScreenTest, PanelShowsTheLastTenLinesWrappedAndTheBusyViewShowsAll) {
  auto h = Driver(Screen());
  // Twelve steps, then an indented detail and a long line: fourteen lines in all.
  for (int i = 1; i <= 12; ++i) h.model().AddStatus("line " + std::to_string(i));
  h.model().AddStatus(std::string(3, ' ') + "Status: indented");
  std::string words;
  // Each "wordN " is six bytes, and twenty-four of them give the 144 bytes, more than the panel is
  // wide.
  for (int i = 0; i < 24; ++i) words += "word" + std::to_string(i % 10) + " ";  // 144 bytes
  h.model().AddStatus(words);
  const std::string text = h.model().renderVMInfoMarkdown();
  // Adding 8 skips "STATUS" and the blank line after it, so `status` starts at the first shown
  // line.
  const std::string status = text.substr(text.find("STATUS\n\n") + 8);
  // Lines 5 to 14: the last ten, each after two blanks, the detail keeping its own
  // indentation; the long one wrapped within the panel, later rows after four blanks.
  auto rows = base::Split(base::TrimRight(status, "\n"), "\n");
  std::vector<std::string> want;
  for (int i = 5; i <= 12; ++i) want.push_back("  line " + std::to_string(i));
  // Two spaces from the panel plus the detail's own three.
  want.push_back("     Status: indented");
  // More rows than the nine pinned lines plus one means the long line took at least two rows.
  ASSERT_GT(rows.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 9), want);
  EXPECT_TRUE(rows[9].starts_with("  word0 word1"));
  std::string wrapped;
  for (std::size_t i = 9; i < rows.size(); ++i) {
    // Every wrapped row fits within the panel's width.
    EXPECT_LE(tui::DisplayWidth(rows[i]), h.model().Panel().Width()) << rows[i];
    if (i > 9) {
      // Continuation rows sit four spaces in, two deeper than the row they continue.
      EXPECT_TRUE(rows[i].starts_with("    word")) << rows[i];
    }
    wrapped += rows[i] + " ";
  }
  // Joining the rows and splitting on whitespace gives back the same words, so wrapping neither
  // dropped nor added a word.
  EXPECT_EQ(base::Fields(wrapped), base::Fields(words));

  // Busy, a 60-column window: all fourteen, wrapped within it; the newest after the
  // spinner; ticks on steps only, the detail indented.
  h.Resize(60, 30);
  // Busy now, so the view switches from the panel and action list to the full list of status
  // lines.
  h.model().RunBusy({});
  const std::string busy = Trimmed(h.View());
  // Steps get a tick and four leading spaces, and the oldest lines are still there.
  EXPECT_TRUE(Contains(busy, "\n    ✓ line 1\n    ✓ line 2\n")) << busy;
  // A detail gets no tick and keeps its own three spaces, so it shows seven in all.
  EXPECT_TRUE(Contains(busy, "\n    ✓ line 12\n       Status: indented\n")) << busy;
  // The first frame of the spinner is what the freshly busy view draws.
  const std::string frame = base::Trim(tui::DotSpinner().frames[0]);
  // The newest line follows the spinner. Nine words fit on its row, and word9 starts the next row
  // four spaces in.
  EXPECT_TRUE(Contains(busy, "\n  " + frame + " word0 word1 word2 word3 word4 word5 word6 word7 word8\n    word9")) << busy;
  for (const auto& row : base::Split(busy, "\n")) {
    // Only the title bar's fill reaches the last column.
    if (!row.ends_with("/")) {
      // At most 59 columns, one less than the window, for every row but the title bar's.
      EXPECT_LE(tui::DisplayWidth(row), 59) << row;
    }
  }
  // The action list and its help are hidden while busy. Only quitting is offered.
  EXPECT_FALSE(Contains(busy, "Actions"));
  EXPECT_FALSE(Contains(busy, "enter: select action"));
  EXPECT_TRUE(Contains(busy, "ctrl+c: quit (the VM keeps running)"));

  // Lines with their own sign get no second one; an empty line stays empty.
  auto marks = Driver(Screen());
  // The newest line ("Working...") is the one drawn after the spinner. The others are earlier
  // lines.
  for (const char* line : {"✓ Service started successfully!", "", "✅ Flow executed successfully", "Working..."}) {
    marks.model().AddStatus(line);
  }
  marks.model().RunBusy({});
  const std::string shown = Trimmed(marks.View());
  // Lines that carry their own sign are shown with it alone, and the empty line between them
  // becomes a blank row.
  EXPECT_TRUE(Contains(shown, "\n    ✓ Service started successfully!\n\n    ✅ Flow executed successfully\n")) << shown;
  EXPECT_FALSE(Contains(shown, "✓ ✓")) << shown;
}

TEST_F(VMScreenTest, WindowWidthIsCappedAndThePanelTakesTheRoomBesideTheList) {
  auto h = Driver(Screen());
  h.Resize(200, 50);
  // The screen never takes more than 120 columns, however wide the window.
  EXPECT_EQ(h.model().Width(), 120);
  // 119 columns less the list with its descriptions (52 and a gap of 4) and the panel's
  // border and padding; the rows between the header and the help line less the border.
  EXPECT_EQ(h.model().Panel().Width(), 60);
  // Forty rows are left for the panel out of fifty.
  EXPECT_EQ(h.model().Panel().Height(), 40);
  // At this width the list shows each action's description.
  EXPECT_TRUE(dynamic_cast<const tui::DefaultDelegate&>(h.model().ActionList().Delegate()).ShowDescription());
  h.Resize(60, 20);
  // Narrower than the cap, the screen takes the window's full width.
  EXPECT_EQ(h.model().Width(), 60);
  // Narrow: the list keeps its titles only (26 and a gap of 2).
  EXPECT_EQ(h.model().Panel().Width(), 28);
  // Twenty rows leave nine for the panel.
  EXPECT_EQ(h.model().Panel().Height(), 9);
  // At this width the descriptions are dropped so the titles fit.
  EXPECT_FALSE(dynamic_cast<const tui::DefaultDelegate&>(h.model().ActionList().Delegate()).ShowDescription());
  // The whole view fits in the window's twenty rows.
  EXPECT_LE(tui::Height(h.View()), 20);
  const auto header = base::Split(h.View(), "\n");
  const auto title = std::find_if(header.begin(), header.end(),
                                  [](const std::string& l) { return Contains(l, "Virtual Machine Management"); });
  ASSERT_NE(title, header.end());
  // The title row spans the full sixty columns, filled out with slashes.
  EXPECT_EQ(tui::DisplayWidth(*title), 60);
  EXPECT_TRUE(title->ends_with("////"));
}

// ---- Keys ----

TEST_F(VMScreenTest, ReadyScreenKeys) {
  auto h = Driver(Screen());
  // Help shown while the action list has the focus.
  EXPECT_TRUE(Contains(h.View(), "enter: select action • i: focus info • ctrl+c: quit"));
  EXPECT_TRUE(Contains(h.View(), "Actions"));
  // Down moves the list's selection to the second action.
  h.Key("down");
  EXPECT_EQ(h.model().ActionList().Index(), 1);
  for (const char* key : {"q", "esc"}) {
    // On a screen with a VM, q and esc return no command at all.
    EXPECT_FALSE(h.Key(key)) << key << ": the VM would be left running";
    EXPECT_FALSE(h.QuitRequested());
  }

  h.model().AddStatus("a line for the panel");
  // The focus goes to the panel, and the panel is refreshed at that moment, so the line added just
  // before shows.
  h.Key("i");
  EXPECT_TRUE(h.model().InfoPanelFocused());
  // While the panel has the focus the help lists its scroll keys.
  EXPECT_TRUE(Contains(h.View(), "↑/↓: scroll • pgup/pgdn: page • i: focus actions • ctrl+c: quit"));
  EXPECT_TRUE(Contains(h.View(), "a line for the panel")) << "refreshed when it gains the focus";
  h.Key("down");
  // Down now scrolls the panel and leaves the list's selection alone.
  EXPECT_EQ(h.model().ActionList().Index(), 1) << "keys go to the panel";
  EXPECT_FALSE(h.Key("q"));
  EXPECT_FALSE(h.QuitRequested());
  // Enter still runs the action selected in the list: "Start Tavro Worker".
  h.Key("enter");
  // The failure is second to last because its hint line comes after it.
  EXPECT_TRUE(Contains(h.model().StatusMessages().end()[-2], "Failed to load tavro-config.yml"));
  h.Key("i");
  // A second i gives the focus back to the list.
  EXPECT_FALSE(h.model().InfoPanelFocused());
  // Ctrl+c quits from either focus.
  EXPECT_EQ(h.Key("ctrl+c").kind(), tui::Cmd::Kind::kQuit);
}

TEST_F(VMScreenTest, BusyScreenTakesOnlyCtrlCAndI) {
  auto h = Driver(Screen());
  h.model().AddStatus("Starting service: shop");
  // The returned command is the spinner's first tick, used at the end of the test.
  const auto tick = h.model().RunBusy({});
  // While busy, keys that would move or act on the list return nothing and change nothing.
  EXPECT_FALSE(h.Key("down"));
  EXPECT_EQ(h.model().ActionList().Index(), 0);
  EXPECT_FALSE(h.Key("enter"));
  // Only the line added before RunBusy: enter started no action.
  EXPECT_EQ(h.model().StatusMessages().size(), 1u);
  // The focus still changes while busy.
  h.Key("i");
  EXPECT_TRUE(h.model().InfoPanelFocused());
  EXPECT_TRUE(Contains(h.View(), "Starting service: shop"));
  // The busy view stays on screen even though the panel has the focus.
  EXPECT_FALSE(Contains(h.View(), "Actions")) << "the busy view stays until the work ends";
  EXPECT_EQ(h.Key("ctrl+c").kind(), tui::Cmd::Kind::kQuit);

  // Its spinner turns while busy and asks for no more ticks once the work is done.
  ASSERT_NE(tick.emitted(), nullptr);
  // A tick on a busy screen asks for the next one through a timer.
  const auto next = h.Send(*tick.emitted());
  ASSERT_EQ(next.kind(), tui::Cmd::Kind::kTimer);
  // This update ends the work.
  h.Send(statusUpdateMsg{"✓ done", h.model().GetOrigin()});
  EXPECT_FALSE(h.model().RunningCommand());
  // Once not busy, the timer's next tick produces no command, so the spinner stops.
  EXPECT_FALSE(h.Send(next.fn()()));
  // A tick whose id does not match the screen's spinner is ignored.
  EXPECT_FALSE(h.Send(tui::SpinnerTickMsg{-1, 0})) << "another spinner's tick";
}

// ---- Actions ----

struct ActionCase {
  const char* name;
  std::optional<std::string> config;  // tavro-config.yml, nullopt for none
  std::string serviceLine;            // what Start Service adds
  std::string workerLine;             // what Start Tavro Worker adds
  bool starts;                        // both start their work
};

TEST_F(VMScreenTest, StartServiceAndWorkerCheckInTheirOwnOrder) {
  // A project file with the service and a dataset named "base", matching the screen's dataset.
  const std::string good = "service: shop\ndatasets:\n  base:\n    compute:\n      cpus: 2\n";
  // Start Service checks the service before the dataset, and Start Tavro Worker checks the dataset
  // first. The second case tells them apart.
  const std::vector<ActionCase> cases = {
      {"no project file", std::nullopt, "❌ Failed to load tavro-config.yml: ", "❌ Failed to load tavro-config.yml: ", false},
      {"neither service nor dataset", "datasets:\n  other: {}\n", "❌ Service not specified in tavro-config.yml",
       "❌ Dataset 'base' not found in tavro-config.yml", false},
      {"datasets named otherwise", "service: shop\ndatasets:\n  sales: {}\n", "❌ Dataset 'base' not found in tavro-config.yml",
       "❌ Dataset 'base' not found in tavro-config.yml", false},
      {"all there", good, "Starting service: shop", "Starting Tavro worker for service: shop, dataset: base", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveFile(work_.Path("tavro-config.yml"));
    (void)base::RemoveFile(work_.Path("tavro_error.log"));
    if (c.config) work_.Write("tavro-config.yml", *c.config);
    // Index 0 is Start Service and index 1 is Start Tavro Worker.
    for (int index : {0, 1}) {
      auto h = Driver(Screen());
      for (int i = 0; i < index; ++i) h.Key("down");
      const auto cmd = h.Key("enter");
      const std::string& want = index == 0 ? c.serviceLine : c.workerLine;
      // A failed check is followed by what to do about it.
      ASSERT_EQ(h.model().StatusMessages().size(), c.starts ? 1u : 2u);
      // A prefix match, because the load failure ends with the loader's own error text.
      EXPECT_TRUE(h.model().StatusMessages()[0].starts_with(want)) << h.model().StatusMessages()[0];
      if (!c.starts) {
        EXPECT_TRUE(h.model().StatusMessages()[1].starts_with("   → ")) << h.model().StatusMessages()[1];
      }
      // Only the start makes the screen busy.
      EXPECT_EQ(h.model().RunningCommand(), c.starts);
      // Work and a spinner tick start only when every check passed.
      EXPECT_EQ(TickAndWork(cmd), c.starts);
      // Failed checks are logged; the start lines are not.
      EXPECT_EQ(Contains(ErrorLog(), want), !c.starts) << ErrorLog();
      (void)base::RemoveFile(work_.Path("tavro_error.log"));
    }
  }
}

TEST_F(VMScreenTest, TheEditorOpensTheServicesWorktreeOnceStartServiceRan) {
  // The service is "shop", which names the worktree folder the editor opens.
  work_.Write("tavro-config.yml", "service: shop\ndatasets:\n  base:\n    compute:\n      cpus: 2\n");
  auto h = Driver(Screen());
  // Before any successful start the folder is empty.
  EXPECT_EQ(h.model().EditorFolder(), "") << "until then the SSH user's home, which the editor's workflow finds";
  // Start Service is the first action, and starting it makes the screen busy until a result
  // arrives.
  h.Key("enter");  // Start Service
  h.Send(serviceStartedMsg{.err = base::Error("git push failed"), .origin = h.model().GetOrigin()});
  // A failed start leaves the folder empty.
  EXPECT_EQ(h.model().EditorFolder(), "") << "a failed start put nothing there";
  h.Key("enter");
  h.Send(serviceStartedMsg{std::nullopt, "u", "workspace-1", {}, h.model().GetOrigin()});
  // After a successful start the folder is the service's worktree under the SSH user's home.
  EXPECT_EQ(h.model().EditorFolder(), "/home/tavro/worktree/shop");
}

TEST_F(VMScreenTest, EditorNeedsTheSSHValues) {
  struct Case {
    const char* name;
    std::string host, config, line;
  };
  // The host is checked before the config, as the first case shows with a config but no host.
  const std::vector<Case> cases = {
      {"no host", "", "/c", "❌ SSH host not set up yet"},
      {"no configuration", "sandbox-1", "", "❌ SSH config not set up yet"},
      {"both", "sandbox-1", "/c", "Opening VS Code..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = Screen(false);
    screen.CompleteSetup("", c.host, c.config, "");
    auto h = Driver(std::move(screen));
    // The third action opens the editor.
    h.Keys({"down", "down"});
    const auto cmd = h.Key("enter");
    EXPECT_EQ(h.model().StatusMessages(), std::vector<std::string>{c.line});
    // Work and a spinner tick start only when both SSH values are set.
    EXPECT_EQ(TickAndWork(cmd), c.line == "Opening VS Code...");
  }
}

TEST_F(VMScreenTest, SnapshotAndAdvancedHandOverWithoutGettingBusy) {
  auto h = Driver(Screen());
  // Gives the screen a pushed branch that the snapshot hand-over should carry.
  h.Send(serviceStartedMsg{std::nullopt, "u", "workspace-9", {}, h.model().GetOrigin()});
  // The fourth action is the snapshot.
  h.Keys({"down", "down", "down"});
  h.Key("enter");
  // With no project file the load fails, with its hint line last.
  EXPECT_TRUE(Contains(h.model().StatusMessages().end()[-2], "❌ Failed to load tavro-config.yml: "));
  work_.Write("tavro-config.yml", "datasets: {}\n");
  h.Key("enter");
  // A project file with no service name fails the next check, again followed by a hint.
  EXPECT_EQ(h.model().StatusMessages().end()[-2], "❌ Service not specified in tavro-config.yml");
  EXPECT_EQ(h.model().StatusMessages().back(),
            "   → add the name of the Hub service to tavro-config.yml as a line 'service: <name>'");
  // Failed checks go to the error log with their line.
  EXPECT_TRUE(Contains(ErrorLog(), "❌ Service not specified in tavro-config.yml"));

  work_.Write("tavro-config.yml", "service: shop\n");
  // With a service named, the action hands over to the dataset selector instead of starting work.
  const auto snapshot = Yields<navigateToDatasetSelectorMsg>(h.Key("enter"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->service, "shop");
  EXPECT_EQ(snapshot->publicID, kPublicID);
  EXPECT_EQ(snapshot->jobGroupID, kJobGroup);
  // The branch pushed earlier travels with the hand-over.
  EXPECT_EQ(snapshot->lastPushedBranch, "workspace-9");
  // Handing over never makes this screen busy.
  EXPECT_FALSE(h.model().RunningCommand());

  h.Key("down");
  // The next action goes to the Advanced view.
  const auto advanced = Yields<NavigateMsg>(h.Key("enter"));
  ASSERT_TRUE(advanced);
  EXPECT_EQ(advanced->view, ViewAdvanced);
}

// ---- Init ----

TEST_F(VMScreenTest, InitLogsInUntilOneLoginSucceededAndLooksUpTheHubRepository) {
  {
    auto h = Driver(Screen());
    // With SSH set up but no login yet, Init asks for the login through a message.
    const auto cmd = h.Init();
    const auto trigger = Yields<triggerECRAuthMsg>(cmd);
    ASSERT_TRUE(trigger) << "no project file: the login alone";
    // The request carries the screen's origin, so a request from an earlier screen would be
    // ignored.
    EXPECT_EQ(trigger->origin, h.model().GetOrigin());
    // Handling the request shows the login line, makes the screen busy and starts the login with a
    // spinner.
    const auto login = h.Send(*trigger);
    EXPECT_EQ(h.model().StatusMessages(), std::vector<std::string>{"🔐 Authenticating Docker with AWS ECR..."});
    EXPECT_TRUE(h.model().RunningCommand());
    EXPECT_TRUE(TickAndWork(login));
    h.Send(ecrAuthenticatedMsg{std::nullopt, h.model().GetOrigin()});
    // After one successful login Init starts nothing more.
    EXPECT_FALSE(h.Init()) << "logged in: nothing more to start";
  }
  {
    auto h = Driver(Screen());
    h.Send(ecrAuthenticatedMsg{base::Error("no aws"), h.model().GetOrigin()});
    // A failed login is not remembered as done, so the next Init asks again.
    EXPECT_TRUE(Yields<triggerECRAuthMsg>(h.Init())) << "a failed login is tried again on return";
  }
  // Without SSH access there is no login to start.
  EXPECT_FALSE(Driver(Screen(false)).Init()) << "without SSH access there is nothing to log in with";

  // A project file that names the service lets Init look up the Hub repository.
  work_.Write("tavro-config.yml", "service: shop\n");
  auto h = Driver(Screen(false));
  const auto lookup = h.Init();
  // Without SSH only the lookup task starts, with no login request beside it.
  EXPECT_EQ(tui::FlattenKinds(lookup), std::vector<tui::Cmd::Kind>{tui::Cmd::Kind::kTask});
  EXPECT_EQ(lookup.emitted(), nullptr);
  // Runs the lookup, so its result message can be read.
  h.runner().RunTasks();
  const auto* url = h.Last<hubRepoURLMsg>();
  ASSERT_NE(url, nullptr);
  // An unreachable Hub gives an empty URL, and the panel then omits the Hub Repo line.
  EXPECT_EQ(url->url, "") << "the Hub cannot be reached: no address";
  // Stamped with the screen's origin like every other result.
  EXPECT_EQ(url->origin, h.model().GetOrigin());
}

TEST_F(VMScreenTest, AScreenWithoutAVMStartsNothing) {
  // A default-built screen has no VM.
  auto h = Driver(VMInfoModel());
  // Without a VM, Init, enter and the last item all do nothing.
  EXPECT_FALSE(h.Init());
  h.Keys({"end"});
  EXPECT_FALSE(h.Key("enter"));
  // Unlike a screen with a VM, q goes back to the main menu.
  const auto back = Yields<NavigateMsg>(h.Key("q"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, ViewMainMenu);
}


// ---- Heartbeats and Close VM against a scripted platform ----

class VMScreenPlatformTest : public VMScreenTest {
 protected:
  std::shared_ptr<const sdk::TavroClient> PlatformClient() {
    // A client against the scripted platform whose sleeper returns at once, so waits between tries
    // cost no time.
    return sdk::NewClient("key", {sdk::WithBaseURL(platform_.BaseURL()),
                                  sdk::WithSleeper([](const base::Context&, std::chrono::milliseconds) {})});
  }
  std::size_t Heartbeats() {
    std::size_t n = 0;
    // Counts only heartbeat posts. Each match adds one, because true converts to 1.
    for (const auto& r : platform_.Requests()) n += r.path == std::string("/env/") + kJobGroup + "/heartbeat";
    return n;
  }
  // Polls until `pred` holds, for at most `limit`.
  static bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    // The predicate is checked before the deadline, so a condition already true returns at once.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Polls every 5 ms until the deadline passes.
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The scripted platform. Its recorded requests are what Heartbeats() counts.
  ScriptedHttpServer platform_;
};

TEST_F(VMScreenPlatformTest, OneHeartbeatTaskPerScreenBeatingEveryPeriodUntilClosed) {
  // Heartbeats are answered with success.
  platform_.Script("POST", std::string("/env/") + kJobGroup + "/heartbeat", {Reply(200, R"({"status":"ok"})")});
  // The DELETE that Close VM sends is answered with success.
  platform_.Script("DELETE", std::string("/public-build/vm/") + kPublicID, {Reply(200, "{}")});
  {
    // An hour's period: each task can send only its first beat.
    auto h = Driver(Screen(true, PlatformClient(), {.heartbeatPeriod = 1h}));
    // Three Inits still run one heartbeat task per screen.
    for (int i = 0; i < 3; ++i) h.Init();  // the first and two returns to the screen
    ASSERT_TRUE(WaitUntil([&] { return Heartbeats() >= 1; }));
    // A second task would beat at once as well, so a second beat within 500 ms means one too many.
    EXPECT_FALSE(WaitUntil([&] { return Heartbeats() >= 2; }, 500ms)) << "a second task beats at once too";
  }
  // Beats from the first screen are counted, so the second screen's beats can be measured from
  // here.
  const std::size_t before = Heartbeats();
  // A 20 ms period, so several beats come within the wait.
  auto h = Driver(Screen(true, PlatformClient(), {.heartbeatPeriod = 20ms}));
  h.Init();
  // Three more beats prove the loop keeps beating every period.
  ASSERT_TRUE(WaitUntil([&] { return Heartbeats() >= before + 3; }));

  // The last action is Close VM.
  h.Keys({"end"});
  const auto close = h.Key("enter");
  EXPECT_FALSE(h.model().RunningCommand()) << "Close VM does not make the screen busy";
  // Choosing Close VM stops the heartbeats at once.
  EXPECT_TRUE(h.model().HeartbeatStopped());
  // Close VM adds no status line.
  EXPECT_TRUE(h.model().StatusMessages().empty());
  const auto menu = Yields<NavigateMsg>(close);  // runs the close
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->view, ViewMainMenu);
  const std::size_t stopped = Heartbeats();
  // One beat may have been on its way when the stop came; a loop still running would send ten.
  EXPECT_FALSE(WaitUntil([&] { return Heartbeats() > stopped + 1; }, 200ms));
  // Once the VM is closing, enter and Init both start nothing.
  EXPECT_FALSE(h.Key("enter")) << "nothing more to choose while the VM goes";
  EXPECT_FALSE(h.Init());
}

TEST_F(VMScreenPlatformTest, HeartbeatTroubleBecomesAStatusLine) {
  // Twelve failures and then a success.
  platform_.Script("POST", std::string("/env/") + kJobGroup + "/heartbeat",
                   {Reply(503, "down"), Reply(503, "down"), Reply(503, "down"), Reply(503, "down"), Reply(503, "down"),
                    Reply(503, "down"), Reply(503, "down"), Reply(503, "down"), Reply(503, "down"), Reply(503, "down"),
                    Reply(503, "down"), Reply(503, "down"), Reply(200, "{}")});
  std::mutex mu;
  std::vector<tui::Msg> sent;
  VMInfoOptions options{.heartbeatPeriod = 5ms};
  // The heartbeat thread delivers its news here, under the mutex, since it runs apart from the
  // test thread.
  options.sender = [&](tui::Msg m) {
    std::lock_guard lock(mu);
    sent.push_back(std::move(m));
  };
  auto h = Driver(Screen(true, PlatformClient(), options));
  h.Init();
  // Each heartbeat is one request and three retries: three failed heartbeats, then one through.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return sent.size() >= 2;
  }));
  std::vector<tui::Msg> got;
  {
    std::lock_guard lock(mu);
    // The messages are copied under the lock and then handed to the screen outside it.
    got = sent;
  }
  // The screen handles them on the test thread as if they came through the app.
  for (const auto& m : got) h.Send(m);
  // Exactly two lines: one failure notice and one recovery, whatever the number of failed beats.
  ASSERT_EQ(h.model().StatusMessages().size(), 2u);
  EXPECT_TRUE(h.model().StatusMessages()[0].starts_with("⚠️  Heartbeats are not reaching the platform"));
  // The notice quotes the error, which names the platform's status code.
  EXPECT_TRUE(Contains(h.model().StatusMessages()[0], "503")) << h.model().StatusMessages()[0];
  EXPECT_EQ(h.model().StatusMessages()[1], "✓ Heartbeats reach the platform again");

  // Closing ends the heartbeats' news as well.
  platform_.Script("DELETE", std::string("/public-build/vm/") + kPublicID, {Reply(200, "{}")});
  h.Keys({"end"});
  // Runs Close VM and its navigation.
  Yields<NavigateMsg>(h.Key("enter"));
  // News that arrives after the close, even with the screen's own origin, adds nothing.
  h.Send(heartbeatHealthMsg{true, "late", h.model().GetOrigin()});
  EXPECT_EQ(h.model().StatusMessages().size(), 2u);
}

// A tunnel asked for before Close VM and opened after it started belongs to a VM that is
// going away: it is ended at once, never listed, and nothing says it opened.
TEST_F(VMScreenPlatformTest, ATunnelThatOpensWhileTheVMClosesIsEnded) {
  // The close's DELETE is answered with success.
  platform_.Script("DELETE", std::string("/public-build/vm/") + kPublicID, {Reply(200, "{}")});
  auto h = Driver(Screen(true, PlatformClient()));
  const Origin o = h.model().GetOrigin();
  // Tasks do not run here, so the close is only queued while the screen already counts as closing.
  h.Keys({"end", "enter"});  // Close VM: its work is queued, the screen is closing
  // Lines present before the tunnel arrives, which the tunnel must not add to.
  const std::size_t lines = h.model().StatusMessages().size();

  // A real child process that would run sixty seconds unless ended.
  auto tunnel = base::Process::Start({.args = {"/bin/sleep", "60"}});
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  // The pid is kept because the handle is dropped below.
  const pid_t pid = (*tunnel)->Pid();
  // The tunnel's result arrives after Close VM began.
  h.Send(proxytunnelOpenedMsg{15432, 5432, *tunnel, std::nullopt, o});
  // The test lets go of its own handle to the process.
  tunnel->reset();
  // Running the queued tasks runs the close and any work the tunnel's result started.
  h.runner().RunTasks();  // the close and whatever the result started
  // The tunnel is neither listed nor kept.
  EXPECT_TRUE(h.model().ProxytunnelMappings().empty());
  EXPECT_TRUE(h.model().ProxytunnelProcesses().empty());
  // Nothing says the tunnel opened.
  EXPECT_EQ(h.model().StatusMessages().size(), lines);
  // The process is ended and gone within ten seconds.
  EXPECT_TRUE(WaitUntilGone(pid, 10s)) << "the tunnel of a closed VM still runs";
}

// What the VM and the platform send is drawn, never obeyed: a registry login whose
// error output set the window title and cleared the screen, and fields of the VM's
// record, the artifact and the Hub holding the same.
TEST_F(VMScreenTest, EscapeSequencesFromTheVMAndThePlatformNeverReachTheTerminal) {
  // Appended below to every field the VM, the platform and the Hub supply.
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x9b" "31m";
  // Both the id and the URL of the VM's record carry the sequences.
  sdk::Sandbox sandbox{.JobId = "job-1", .PublicId = kPublicID + hostile, .JobGroupId = kJobGroup,
                       .Url = "https://vm.example/" + hostile};
  // Dataset, artifact and version carry them too.
  auto screen = NewVMInfoModel(Client(), sandbox, "base" + hostile, true, "art-1" + hostile, "v1" + hostile,
                               {.heartbeatPeriod = 1h});
  // The SSH URL is built from the tainted id as well.
  screen.CompleteSetup("root@" + sandbox.PublicId, "sandbox-1", home_.Path(".tavro/ssh_1.conf"),
                       home_.Path(".tavro/ssh_1_key"));
  auto h = Driver(std::move(screen));
  const Origin o = h.model().GetOrigin();
  // Sequences arrive through the Hub URL, the login error and a progress line.
  h.Send(hubRepoURLMsg{"https://hub.example/org/shop" + hostile, o});
  h.Send(ecrAuthenticatedMsg{base::Error("failed to login to ECR on VM: exit status 1\nOutput: " + hostile + "denied"), o});
  h.Send(statusUpdateMsg{"Applying dataset " + hostile, o});
  // Refreshed so the panel's drawing includes the lines just added.
  h.model().RefreshPanel();

  // True when any listed piece of the sequences survives in the drawn text.
  const auto obeyed = [](const std::string& drawn) {
    return Contains(drawn, "\x1b]") || Contains(drawn, "\x1b[2J") || Contains(drawn, "\x9b" "31m") ||
           Contains(drawn, "\x07");
  };
  // Checked in the whole view, in the panel text and in every stored line.
  EXPECT_FALSE(obeyed(h.model().View())) << h.model().View();
  EXPECT_FALSE(obeyed(h.model().renderVMInfoMarkdown()));
  for (const auto& line : h.model().StatusMessages()) EXPECT_FALSE(obeyed(line)) << line;
  // The id's readable part still shows next to the Job ID label.
  EXPECT_TRUE(Contains(h.model().renderVMInfoMarkdown(), "Job ID:   sbx-7f3a9c21")) << "the text itself is still shown";
  // Text that follows a sequence in the login error is kept.
  EXPECT_TRUE(Contains(h.model().renderVMInfoMarkdown(), "denied"));

  (void)h.model().RunBusy({});  // the busy view draws the status lines by themselves
  // The busy view draws the same lines through its own path, and it must not let the sequences
  // through either.
  EXPECT_FALSE(obeyed(h.model().View())) << h.model().View();
}

}  // namespace
}  // namespace tavro::testing
