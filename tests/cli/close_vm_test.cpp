// Close VM: what it removes once the platform deleted the VM, that nothing that reaches a
// VM the platform did not delete goes, which .sandbox.yaml it removes, and that a
// platform that never answers holds it no longer than the deletion limit.

#include "cli/workflows/close_vm.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/utils/vm_records.hpp"
#include "cli/screens/vm_commands.hpp"
#include "support/loopback_tcp.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_env.hpp"
#include "tui/headless.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

// The public ID used for the VM throughout this file.
constexpr const char* kVM = "sbx-7f3a9c21";
// "Host sandbox-70" starts with the VM's host name, so keeping it proves that removal matches the
// whole name, not a prefix.
const std::string kOtherBlocks =
    "Host work\n"
    "    HostName work.example.com\n"
    "\n"
    "Host sandbox-70\n"
    "    User tavro\n";
// The VM's own block, which SetUp places last in ~/.ssh/config.
const std::string kVMBlock =
    "Host sandbox-7\n"
    "    HostName localhost\n"
    "    User tavro\n";

class CloseVMTest : public ::testing::Test {
 protected:
  // Tests call SetUp again before each case, to restore what an earlier case removed. It writes
  // the SSH config, four private SSH files, .sandbox.yaml naming the VM, and a record in the ready
  // state.
  void SetUp() override {
    home_.Write(".ssh/config", kOtherBlocks + "\n" + kVMBlock, 0600);
    for (const char* name : {".tavro/ssh_7.conf", ".tavro/ssh_7_key", ".tavro/ssh_7_key.pub", ".tavro/ssh_7_known_hosts"}) {
      home_.Write(name, "x", 0600);
    }
    work_.Write(".sandbox.yaml", std::string("public_id: ") + kVM + "\n");
    cli::VMRecord record;
    record.PublicID = kVM;
    record.State = cli::kVMStateReady;
    ASSERT_TRUE(cli::SaveVMRecord(record));
  }

  // The same four files SetUp creates. Tests check that these go or stay together.
  static const std::vector<std::string>& SSHFiles() {
    static const std::vector<std::string> kFiles = {".tavro/ssh_7.conf", ".tavro/ssh_7_key", ".tavro/ssh_7_key.pub",
                                                    ".tavro/ssh_7_known_hosts"};
    return kFiles;
  }

  // The sleeper returns at once, so any wait between retries costs no time. Two real sleep
  // processes and one null handle stand in for tunnels. The 500 ms delete timeout bounds the case
  // where the server never answers. projectDir is left unset, and callers set it when they want
  // .sandbox.yaml handled.
  cli::CloseVMPlan Plan(const std::string& baseURL) {
    cli::CloseVMPlan plan;
    plan.client = sdk::NewClient("key", {sdk::WithBaseURL(baseURL),
                                         sdk::WithSleeper([](const base::Context&, std::chrono::milliseconds) {})});
    plan.publicID = kVM;
    plan.heartbeatStop = stop_;
    for (int i = 0; i < 2; ++i) {
      auto tunnel = base::Process::Start({.args = {"sleep", "60"}});
      EXPECT_TRUE(tunnel);
      plan.tunnels.push_back(*tunnel);
    }
    plan.tunnels.push_back(nullptr);  // a handle that never got a process
    plan.sshHost = "sandbox-7";
    plan.sshConfigPath = home_.Path(".tavro/ssh_7.conf");
    plan.sshPrivateKeyPath = home_.Path(".tavro/ssh_7_key");
    plan.deleteTimeout = 500ms;
    return plan;
  }

  // What keeps the VM busy here ends whatever the platform answers.
  void ExpectStopped(const cli::CloseVMPlan& plan) {
    EXPECT_TRUE(stop_->Closed());
    for (const auto& tunnel : plan.tunnels) {
      if (!tunnel) continue;
      // Waits up to 1000 × 10 ms, which is 10 seconds, for each tunnel to be reaped.
      for (int i = 0; i < 1000 && !tunnel->Exited(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(tunnel->Exited()) << "killed and reaped";
    }
  }

  void ExpectLocalTracesGone(const cli::CloseVMPlan& plan) {
    ExpectStopped(plan);
    // The VM block and the blank line before it are both gone, leaving exactly the other blocks.
    EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value_or(""), kOtherBlocks);
    for (const auto& name : SSHFiles()) EXPECT_FALSE(base::Exists(home_.Path(name))) << name;
    EXPECT_FALSE(cli::LoadVMRecord(kVM)) << "the record goes last";
  }

  // A VM that may still run keeps everything that reaches it, and its record says the
  // deletion was asked for.
  void ExpectLocalTracesKept(const cli::CloseVMPlan& plan) {
    ExpectStopped(plan);
    // The SSH config stays byte for byte as SetUp wrote it.
    EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value_or(""), kOtherBlocks + "\n" + kVMBlock);
    for (const auto& name : SSHFiles()) EXPECT_TRUE(base::Exists(home_.Path(name))) << name;
    auto record = cli::LoadVMRecord(kVM);
    ASSERT_TRUE(record);
    // The record stays, now in the closing state.
    EXPECT_EQ(record->State, cli::kVMStateClosing);
    EXPECT_TRUE(base::Exists(work_.Path(".sandbox.yaml")));
  }

  TempDir home_;
  TempDir work_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedCwd cwd_{work_.path()};
  std::shared_ptr<base::StopSignal> stop_ = std::make_shared<base::StopSignal>();
};

TEST_F(CloseVMTest, DeletedVMLeavesNothingBehind) {
  // A VM the platform no longer knows (deleted elsewhere, or timed out) is as gone as one
  // it deletes now.
  struct Case {
    const char* name;
    ScriptedResponse answer;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"deleted now", Reply(200, R"({"status":"deleted"})"), " deleted; its local files removed"},
      {"already gone", Reply(404, R"({"detail":"VM not found"})"), " was already gone; its local files removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp restores the files, and the stop signal is replaced because the previous case closed
    // it.
    SetUp();
    stop_ = std::make_shared<base::StopSignal>();
    ScriptedHttpServer platform;
    platform.Script("DELETE", std::string("/public-build/vm/") + kVM, {c.answer});
    auto plan = Plan(platform.BaseURL());
    plan.projectDir = work_.path();
    std::vector<std::string> printed;
    // CollectMessages runs the returned command and gathers its messages. Lines passed to the
    // print callback are collected too, and must stay empty.
    const auto msgs = tui::CollectMessages(cli::closeVM(plan, [&](std::string line) { printed.push_back(line); }));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].As<cli::NavigateMsg>()->view, cli::ViewMainMenu);
    ExpectLocalTracesGone(plan);
    EXPECT_FALSE(base::Exists(work_.Path(".sandbox.yaml")));
    EXPECT_EQ(platform.Requests().size(), 1u);
    // A 404 counts as success, so no deletion failure is logged.
    EXPECT_EQ(base::ReadFile(work_.Path("tavro_error.log")).value_or("").find("DeleteVM failed"), std::string::npos);
    EXPECT_TRUE(printed.empty());
    // Printed above the main menu once it is shown.
    EXPECT_EQ(msgs[0].As<cli::NavigateMsg>()->printAbove, std::vector<std::string>{std::string("✓ VM ") + kVM + c.line});
  }
}

// Table-driven, with a 204 reply each time. The file is removed only when its public_id names the
// closed VM. A file naming another VM, or one that is not a mapping, is left untouched.
TEST_F(CloseVMTest, SandboxFileGoesOnlyWhenItNamesTheClosedVM) {
  // Another tavro may have launched a VM from the same project since: its record stays.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool stays;
  };
  const std::vector<Case> cases = {
      {"names this VM", std::string("public_id: ") + kVM + "\nssh_host: sandbox-7\n", false},
      {"names another VM", "public_id: sbx-other\nssh_host: sandbox-8\n", true},
      {"no file", std::nullopt, false},
      {"not ours", "[1, 2, 3]\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    (void)base::RemoveFile(work_.Path(".sandbox.yaml"));
    if (c.content) work_.Write(".sandbox.yaml", *c.content);
    ScriptedHttpServer platform;
    platform.Script("DELETE", std::string("/public-build/vm/") + kVM, {Reply(204, "")});
    auto plan = Plan(platform.BaseURL());
    plan.projectDir = work_.path();
    ASSERT_TRUE(cli::CloseVM(plan));
    EXPECT_EQ(base::Exists(work_.Path(".sandbox.yaml")), c.stays);
    if (c.stays) {
      // A file that stays must also be unchanged, byte for byte.
      EXPECT_EQ(base::ReadFile(work_.Path(".sandbox.yaml")).value_or(""), *c.content);
    }
  }
}

// Two ways deletion can fail. A 409 reply, and a socket that accepts connections but never
// answers, which the delete timeout cuts off. Both end on the main menu with the local files kept
// and two lines shown.
TEST_F(CloseVMTest, AVMThatWasNotDeletedKeepsWhatReachesItAndIsNamed) {
  struct Case {
    const char* name;
    std::function<std::string()> platform;  // the API's base URL
    std::string error_part;
  };
  ScriptedHttpServer refusing;
  refusing.Script("DELETE", std::string("/public-build/vm/") + kVM, {Reply(409, R"({"detail":"busy"})")});
  int silent_port = 0;
  // Port 0 lets the kernel choose. The chosen port is written into silent_port.
  Socket silent = ListenLoopback(0, silent_port);  // takes connections, never answers
  const std::vector<Case> cases = {
      {"refused", [&] { return refusing.BaseURL(); }, "failed to delete VM (409)"},
      {"no answer", [&] { return "http://127.0.0.1:" + std::to_string(silent_port); }, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    stop_ = std::make_shared<base::StopSignal>();
    const auto plan = Plan(c.platform());
    std::vector<std::string> printed;
    const auto msgs = tui::CollectMessages(cli::closeVM(plan, [&](std::string line) { printed.push_back(line); }));
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_TRUE(msgs[0].Is<cli::NavigateMsg>());
    EXPECT_EQ(msgs[0].As<cli::NavigateMsg>()->view, cli::ViewMainMenu) << "the main menu either way";

    ExpectLocalTracesKept(plan);
    const std::string log = base::ReadFile(work_.Path("tavro_error.log")).value_or("");
    EXPECT_NE(log.find(std::string("API: DeleteVM failed for ") + kVM + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.error_part), std::string::npos) << log;
    const auto& said = msgs[0].As<cli::NavigateMsg>()->printAbove;
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[0].starts_with(std::string("❌ VM ") + kVM + " could not be deleted")) << said[0];
    EXPECT_NE(said[0].find(c.error_part), std::string::npos) << said[0];
    EXPECT_EQ(said[1], "   Its record and SSH files are kept: Main Menu → Running VMs → close it again");
    (void)base::RemoveFile(work_.Path("tavro_error.log"));
  }
}

// With no heartbeat signal and no SSH host, those steps are skipped. The fixture's signal stays
// open, and ~/.ssh/config is left as it was.
TEST_F(CloseVMTest, StepsWithoutTheirValueAreSkipped) {
  ScriptedHttpServer platform;
  platform.Script("DELETE", std::string("/public-build/vm/") + kVM, {Reply(204, "")});
  auto plan = Plan(platform.BaseURL());
  plan.heartbeatStop = nullptr;
  plan.sshHost.clear();  // nothing of ~/.ssh/config is touched without a host
  ASSERT_TRUE(cli::CloseVM(plan));
  EXPECT_FALSE(stop_->Closed());
  EXPECT_EQ(base::ReadFile(home_.Path(".ssh/config")).value_or(""), kOtherBlocks + "\n" + kVMBlock);
}

}  // namespace
}  // namespace tavro::testing
