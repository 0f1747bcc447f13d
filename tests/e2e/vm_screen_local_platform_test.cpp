// The VM management screen with the real tavro in a terminal against the local platform,
// on VMs provisioned through the launch screens ("Launch from Tavro Config"): the
// heartbeat and the registry login when it opens, Start Service, the worker, the editor,
// and Close VM with everything it removes, also when the platform refuses or never
// answers the deletion. The platform's records, the files on disk and the stand-ins'
// notes prove each outcome. One platform serves the suite; each scenario starts tavro in
// a tall window or an 80x24 one and launches its own VM.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "e2e/screen_test_support.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kToken = "eyJ0b2tlbiI6ImUyZSJ9.c2lnbmF0dXJl";
constexpr const char* kWorktreeRoot = "/home/tavro/worktree/";
// The user's own configuration: a "Host *" whose settings ssh takes before those of any
// block after it, as the editor's block will be.
const std::string kOtherBlock =
    "Host *\n"
    "    User me\n"
    "    IdentityFile ~/.ssh/id_mine\n"
    "\n"
    "Host work\n"
    "    HostName work.example.com\n"
    "    User me\n";

class VMScreenTest : public ::testing::TestWithParam<WindowSize> {
 protected:
  // The Hub service of this run only.
  static std::string Service() {
    static const std::string name = ServiceOfThisRun("vmscreen");
    return name;
  }
  static std::string Unavailable() { return VMTestsUnavailable({"tmux", "proxytunnel", "ssh", "git"}); }

  static void SetUpTestSuite() {
    if (!Unavailable().empty()) return;
    dirs_ = new TempDir();
    const json seed = OneSimulatorSeed(Service(), "vm screen test", "# shop\n");
    LocalPlatformOptions options;
    options.postgres = false;
    options.extra_args = {"--seed", dirs_->Write("seed.json", seed.dump())};
    auto started = LocalPlatform::Start(options);
    if (!started) {
      start_error_ = started.error().Message();
      return;
    }
    platform_ = started->release();

    // The project: three datasets of one service, two of them naming failures.
    const std::string compute = "    compute: {cpus: 1, memory: 512, disk: 10240}\n";
    dirs_->Write("work/tavro-config.yml",
                 "service: " + Service() + "\n"
                 "datasets:\n"
                 "  base:\n" + compute +
                 "    metadata: {name: Shop}\n"
                 "    services:\n"
                 "      web: {type: docker-compose, file: docker-compose.yml}\n"
                 "  broken:\n" + compute +
                 "    metadata: {name: Broken fail-worker-run fail-delete}\n"
                 "  silent:\n" + compute +
                 "    metadata: {name: Silent fail-delete-stall}\n");
    dirs_->Write("work/docker-compose.yml", "services: {}\n");
    dirs_->Write("home/.ssh/config", kOtherBlock, 0600);
    // `aws` and `code` as a workstation has them, noting what they were given.
    dirs_->Write("bin/aws",
                 "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$HOME/aws-args\"\ncat > \"$HOME/aws-stdin\"\n"
                 "printf '%s\\n' " + std::string(kToken) + "\n",
                 0755);
    dirs_->Write("bin/code", "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"$HOME/code-args\"\ncat > \"$HOME/code-stdin\"\n",
                 0755);

    env_ = new std::vector<std::pair<std::string, std::string>>(platform_->Env());
    const char* path = std::getenv("PATH");
    env_->emplace_back("PATH", dirs_->Path("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    env_->emplace_back("TAVRO_HEARTBEAT_PERIOD", "500ms");
    env_->emplace_back("TAVRO_VM_DELETE_TIMEOUT", "2s");
    env_->emplace_back("TAVRO_ECR_REGISTRY", "registry.local.test:5000");
    env_->emplace_back("TMPDIR", dirs_->Path("tmp"));
    (void)base::MkdirAll(dirs_->Path("tmp"), 0700);
  }

  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
    delete platform_;
    platform_ = nullptr;
    delete dirs_;
    dirs_ = nullptr;
  }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NE(platform_, nullptr) << start_error_;
    pane_ = std::make_unique<TmuxPane>(TmuxPaneOptions{.width = GetParam().width,
                                                       .height = GetParam().height,
                                                       .cwd = dirs_->Path("work"),
                                                       .home = dirs_->Path("home"),
                                                       .env = *env_});
    ASSERT_TRUE(pane_->WaitForPrompt()) << pane_->Text();
    pane_->Run(TavroBinary());
  }

  void TearDown() override {
    if (pane_) pane_->Keys({"C-c"});
  }

  TmuxPane& Pane() { return *pane_; }
  static std::string Home(const std::string& rel) { return dirs_->Path("home/" + rel); }
  static std::string Work(const std::string& rel) { return dirs_->Path("work/" + rel); }
  std::string History() { return testing::History(Pane()); }

  // From the main menu, "Launch from Tavro Config" and the dataset `name`, `row` rows
  // below the first, up to the VM screen; returns the new VM's public id.
  std::string LaunchFromConfig(const std::string& name, int row) {
    const std::size_t before = platform_->Local("vms").size();
    EXPECT_TRUE(Pane().WaitForText("Main Menu")) << Pane().Text();
    Pane().Keys({"Enter"});
    EXPECT_TRUE(Pane().WaitForText("Launch Options")) << Pane().Text();
    // The menu keeps the row of the last launch.
    Pane().Keys({"Home", "Down", "Enter"});
    EXPECT_TRUE(Pane().WaitForText("CPUs: 1, Memory: 512MB, Disk: 10240MB")) << Pane().Text();
    // The list is built anew when the project file has been read again: select until
    // the selection holds.
    const bool selected = Eventually([&] {
      Pane().Keys({"Home"});
      for (int i = 0; i < row; ++i) Pane().Keys({"Down"});
      return Eventually([&] { return Pane().Text().find("│ " + name + "\n") != std::string::npos; }, 500ms);
    });
    EXPECT_TRUE(selected) << Pane().Text();
    Pane().Keys({"Enter"});
    EXPECT_TRUE(Pane().WaitForText("enter: select action • i: focus info • ctrl+c: quit")) << Pane().Text();
    const json vms = platform_->Local("vms");
    EXPECT_EQ(vms.size(), before + 1);
    return vms.empty() ? "" : vms.back()["public_id"].get<std::string>();
  }

  // Whether the information panel holds `text` (wrapped as the window needs), waiting for it.
  bool WaitForStatus(const std::string& text) { return WaitForPanel(Pane(), text); }

  // Moves the action list to row `index` (0: Start Service ... 5: Close VM) and presses enter.
  void Choose(int index) {
    Pane().Keys({"Home"});
    for (int i = 0; i < index; ++i) Pane().Keys({"Down"});
    Pane().Keys({"Enter"});
  }

  static json Vm(const std::string& id) { return platform_->Local("vms/" + id); }
  // The heartbeat requests that reached the platform for `jobGroup`, by their place in
  // the request log; and that place for the VM's deletion.
  static std::vector<std::size_t> HeartbeatsAt(const std::string& jobGroup) {
    std::vector<std::size_t> at;
    const json log = platform_->Local("requests?since=0");
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].value("path", "").find("/env/" + jobGroup + "/heartbeat") != std::string::npos) at.push_back(i);
    }
    return at;
  }
  static std::size_t DeletionAt(const std::string& id) {
    const json log = platform_->Local("requests?since=0");
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].value("method", "") == "DELETE" && log[i].value("path", "").ends_with("/vm/" + id)) return i;
    }
    return std::string::npos;
  }

  static bool SSHFilesGone() {
    for (const char* name : {".tavro/ssh_1.conf", ".tavro/ssh_1_key", ".tavro/ssh_1_key.pub", ".tavro/ssh_1_known_hosts"}) {
      if (base::Exists(Home(name))) return false;
    }
    // The shared connection ended with its socket.
    for (const auto& e : std::filesystem::directory_iterator(Home(".tavro"))) {
      if (e.path().filename().string().starts_with("cm-")) return false;
    }
    return base::ReadFile(Home(".ssh/config")).value_or("") == kOtherBlock;
  }
  // A VM the platform did not delete keeps what reaches it: its SSH files and its record,
  // marked "closing", and the lines above the menu say how to try again.
  void ExpectKeptForAnotherClose(const std::string& id) {
    for (const char* name : {".tavro/ssh_1.conf", ".tavro/ssh_1_key", ".tavro/ssh_1.proxyauth"}) {
      EXPECT_TRUE(base::Exists(Home(name))) << name;
    }
    const std::string record = base::ReadFile(Home(".tavro/vms/" + id + ".json")).value_or("");
    EXPECT_NE(record.find("\"state\": \"closing\""), std::string::npos) << record;
    EXPECT_NE(History().find("❌ VM " + id + " could not be deleted"), std::string::npos) << History();
    EXPECT_NE(History().find("Main Menu → Running VMs → close it again"), std::string::npos) << History();
    EXPECT_NE(base::ReadFile(Work(".sandbox.yaml")).value_or("").find(id), std::string::npos);
    ASSERT_TRUE(Pane().WaitForText("Running VMs (")) << Pane().Text();
  }

  static inline TempDir* dirs_ = nullptr;
  static inline LocalPlatform* platform_ = nullptr;
  static inline std::vector<std::pair<std::string, std::string>>* env_ = nullptr;
  static inline std::string start_error_;
  std::unique_ptr<TmuxPane> pane_;
};

TEST_P(VMScreenTest, TheTypicalRoadLeavesNothingBehind) {
  const std::string id = LaunchFromConfig("base", 0);
  ASSERT_FALSE(id.empty());
  const std::string group = Vm(id)["job_group_id"];

  // Opened: a heartbeat, Docker on the VM logged in with the token on its standard input
  // only, and the Hub repository looked up.
  EXPECT_TRUE(Eventually([&] { return Vm(id)["heartbeats"]["count"].get<int>() >= 1; }));
  ASSERT_TRUE(WaitForStatus("✓ Successfully authenticated Docker with AWS ECR (valid for 12 hours)")) << Pane().Text();
  EXPECT_EQ(base::ReadFile(Home("aws-args")).value_or(""), "ecr\0get-login-password\0--region\0us-west-1\0"s);
  const json login = Vm(id)["docker_calls"].back();
  EXPECT_EQ(login["args"], json({"login", "--username", "AWS", "--password-stdin", "registry.local.test:5000"}));
  EXPECT_EQ(login["stdin_sha256"], LocalPlatform::Sha256Hex(std::string(kToken) + "\n"));
  EXPECT_EQ(History().find(kToken), std::string::npos);
  ASSERT_TRUE(WaitForStatus("Hub Repo: https://localhost:")) << Pane().Text();
  ASSERT_TRUE(Eventually([&] { return base::Exists(Work(".sandbox.yaml")); }));

  // Start Service: a workspace branch on the Hub, its compose service started on the VM.
  Choose(0);
  ASSERT_TRUE(WaitForStatus("✓ Service started successfully!")) << Pane().Text();
  ASSERT_TRUE(WaitForStatus("Last Pushed Branch:  workspace-")) << Pane().Text();
  EXPECT_TRUE(PanelShows(Pane(), "HUB BRANCH"));
  bool pushed = false;
  for (const auto& repo : platform_->Local("repos")) {
    if (repo["name"] != Service()) continue;
    for (const auto& [ref, hash] : repo["refs"].items()) pushed = pushed || ref.starts_with("refs/heads/workspace-");
  }
  EXPECT_TRUE(pushed);
  const json compose = Vm(id)["docker_calls"].back();
  EXPECT_EQ(compose["args"], json({"compose", "-f", "docker-compose.yml", "up", "-d"})) << compose.dump();
  EXPECT_EQ(compose["cwd"], kWorktreeRoot + Service());
  EXPECT_FALSE(base::Exists(kWorktreeRoot + Service()));  // the VM's own home, not this machine's
  EXPECT_EQ(compose["docker_host"], "unix:///var/run/docker-user.sock");

  // The worker, followed to the end of its setup.
  Choose(1);
  ASSERT_TRUE(WaitForStatus("✓ Worker setup complete!")) << Pane().Text();
  const json workers = Vm(id)["workers"];
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(workers[0]["service"], Service());
  EXPECT_EQ(workers[0]["dataset"], "base");
  EXPECT_EQ(workers[0]["timeout"], 600);

  // The editor, twice: one host block, opened on the service's worktree (which the user
  // can read), and the settings of the user's "Host *" that ssh takes over the block are
  // named; then without `code` on the search path.
  (void)base::RemoveFile(Home("code-args"));
  Choose(2);
  ASSERT_TRUE(WaitForStatus("✓ Cursor opened successfully")) << Pane().Text();
  EXPECT_TRUE(PanelShows(Pane(), "⚠️  ssh uses User me for sandbox-1, not tavro: an earlier entry of ~/.ssh/config sets it"));
  EXPECT_TRUE(PanelShows(Pane(), "⚠️  ssh tries IdentityFile ~/.ssh/id_mine first for sandbox-1"));
  EXPECT_TRUE(PanelShows(Pane(), "→ ssh takes the first value it finds: remove User, IdentityFile from the 'Host *' or "
                                 "'Match' entry above 'Host sandbox-1' in ~/.ssh/config"));
  Choose(2);
  ASSERT_TRUE(Eventually([&] {
    return base::Split(base::ReadFile(Home("code-args")).value_or(""), "--folder-uri").size() == 3;
  }));
  const std::string worktree = "vscode-remote://ssh-remote+sandbox-1" + std::string(kWorktreeRoot) + Service();
  const std::string once = "--folder-uri\0"s + worktree + "\0--remote-platform\0linux\0"s;
  EXPECT_EQ(base::ReadFile(Home("code-args")).value_or(""), once + once);
  const std::string config = base::ReadFile(Home(".ssh/config")).value_or("");
  EXPECT_EQ(config, kOtherBlock + "\n" + base::ReadFile(Home(".tavro/ssh_1.conf")).value_or("?"));
  ASSERT_TRUE(base::RemoveFile(dirs_->Path("bin/code")));
  Choose(2);
  ASSERT_TRUE(WaitForStatus("❌ Failed to open Cursor: code command not found in PATH.")) << Pane().Text();

  // Close VM: the main menu, the VM deleted, the heartbeats stopped, every file gone.
  Choose(5);
  ASSERT_TRUE(Pane().WaitForText("Main Menu")) << Pane().Text();
  EXPECT_TRUE(Pane().WaitForText("✓ VM " + id + " deleted; its local files removed")) << Pane().Text();
  EXPECT_EQ(Vm(id)["status"], "deleted");
  ASSERT_EQ(Vm(id)["delete_requests"].size(), 1u);
  EXPECT_EQ(Vm(id)["delete_requests"][0]["status"], 200);
  EXPECT_TRUE(SSHFilesGone()) << base::ReadFile(Home(".ssh/config")).value_or("");
  EXPECT_FALSE(base::Exists(Work(".sandbox.yaml")));
  EXPECT_FALSE(base::Exists(Home(".tavro/vms/" + id + ".json")));
  const std::size_t deleted = DeletionAt(id);
  ASSERT_NE(deleted, std::string::npos);
  // Four periods: a heartbeat still running would have reached the platform again.
  EXPECT_FALSE(Eventually(
      [&] {
        const auto beats = HeartbeatsAt(group);
        return !beats.empty() && beats.back() > deleted;
      },
      2s));
}

TEST_P(VMScreenTest, AFailingWorkerAndARefusedDeletionAreShownAndTheRecordKept) {
  const std::string id = LaunchFromConfig("broken", 1);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitForStatus("✓ Successfully authenticated Docker with AWS ECR")) << Pane().Text();
  Choose(1);
  ASSERT_TRUE(WaitForStatus("❌ Worker start failed: worker setup failed: ")) << Pane().Text();

  Choose(5);
  ASSERT_TRUE(Pane().WaitForText("Main Menu")) << Pane().Text();
  EXPECT_EQ(Vm(id)["status"], "running");
  EXPECT_EQ(Vm(id)["delete_requests"][0]["status"], 409);
  EXPECT_NE(base::ReadFile(Work("tavro_error.log")).value_or("").find("API: DeleteVM failed for " + id + ": "),
            std::string::npos);
  ExpectKeptForAnotherClose(id);
}

TEST_P(VMScreenTest, ADeletionThatNeverAnswersGivesUpAtTheLimit) {
  (void)base::RemoveFile(Work(".sandbox.yaml"));
  const std::string id = LaunchFromConfig("silent", 2);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(Eventually([&] { return base::Exists(Work(".sandbox.yaml")); }));
  // The screen takes no action while the registry login that opens it runs.
  ASSERT_TRUE(WaitForStatus("✓ Successfully authenticated Docker with AWS ECR")) << Pane().Text();
  Choose(5);
  ASSERT_TRUE(Pane().WaitForText("Main Menu")) << Pane().Text();
  EXPECT_EQ(Vm(id)["status"], "running");
  EXPECT_TRUE(Vm(id)["delete_requests"][0]["status"].is_null());
  const std::string log = base::ReadFile(Work("tavro_error.log")).value_or("");
  EXPECT_NE(log.find("API: DeleteVM failed for " + id + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("context deadline exceeded"), std::string::npos) << log;
  ExpectKeptForAnotherClose(id);
}

// A tall window, where both panels show whole, and the smallest usual one.
INSTANTIATE_TEST_SUITE_P(Windows, VMScreenTest, ::testing::Values(WindowSize{160, 60}, WindowSize{80, 24}),
                         WindowSizeName);

}  // namespace
}  // namespace tavro::testing
