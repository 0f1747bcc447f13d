// No VM is ever lost, with the real tavro in terminals against the local platform: a VM
// left by ctrl+c (also while its creation is held) is named on the way out and resumed or
// closed from Running VMs by the next tavro, from any directory; two tavros in one
// project never lose each other's VM; a VM deleted behind tavro's back shows as gone; a
// refused deletion keeps everything for a later close; and results that arrive with no
// key pressed are drawn. The platform's records, the files on disk and `ssh -F` prove it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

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

// The tail of the line tavro prints on its way out for each VM it leaves running. Tests put "VM
// <id> (<name>)" in front of it and look for it in the pane, or check it is absent once nothing is
// left.
const std::string kStillRunning = " is still running. Run tavro → Running VMs to resume or close it.";

// One platform serves every test of the suite. Each test gets fresh directories: a HOME, the
// project, an unrelated directory and a bin that goes first on PATH. A VM's id is always found by
// comparing the platform's VM list before and after a launch.
class VMRecordsTest : public ::testing::Test {
 protected:
  // The Hub service of this run only.
  static std::string Service() {
    // This is a function-local static, so the name is made once. SetUpTestSuite seeds it on the
    // platform and SetUp writes it into each tavro-config.yml, so both always agree.
    static const std::string name = ServiceOfThisRun("records");
    return name;
  }
  // This is non-empty, holding the reason, when a needed tool is missing. SetUpTestSuite then
  // never starts the platform, and SetUp skips each test before touching it.
  static std::string Unavailable() { return VMTestsUnavailable({"tmux", "proxytunnel", "ssh", "git", "curl"}); }

  static void SetUpTestSuite() {
    if (!Unavailable().empty()) return;
    LocalPlatformOptions options;
    options.postgres = false;
    platform_.Start(OneSimulatorSeed(Service(), "records test", "# records\n").dump(), options);
  }
  static void TearDownTestSuite() { platform_.Stop(); }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Error() explains a platform that failed to start in SetUpTestSuite, so every test fails with
    // that reason.
    ASSERT_TRUE(platform_.Up()) << platform_.Error();
    const std::string compute = "    compute: {cpus: 1, memory: 512, disk: 10240}\n";
    // The dataset order gives the launch rows used by Launch: base is 0, held is 1 and refusing is
    // 2. Only base has a compose service, which Start Service runs. The creation-hold test relies
    // on held's name and the refused-deletion test relies on refusing's name.
    work_.Write("tavro-config.yml",
                "service: " + Service() + "\n"
                "datasets:\n"
                "  base:\n" + compute +
                "    metadata: {name: Shop}\n"
                "    services:\n"
                "      web: {type: docker-compose, file: docker-compose.yml}\n"
                "  held:\n" + compute +
                "    metadata: {name: Held fail-create-hold}\n"
                "  refusing:\n" + compute +
                "    metadata: {name: Refusing fail-delete-once}\n");
    work_.Write("docker-compose.yml", "services: {}\n");
    work_.Write("project-marker", "mine\n");
    other_.Write("other-marker", "not the project\n");
    // This is the user's own ssh configuration. It is written with mode 0600 because ssh rejects a
    // user config that others can write.
    home_.Write(".ssh/config", kUserBlock, 0600);
    // This aws script reads and discards its standard input and answers "token". Pane puts its
    // directory first on PATH, so tavro finds it before any installed aws.
    bin_.Write("aws", "#!/bin/sh\ncat >/dev/null\necho token\n", 0755);
  }

  // The platform outlives each test. A VM left running here would change later tests' "Running VMs
  // (n)" counts and could make NewVm find more than one new id.
  void TearDown() override {
    // The VMs of a failed test end with it; their worktrees on this machine too.
    for (const auto& vm : platform_.Up() ? platform_->Local("vms") : json::array()) {
      if (vm.value("status", "") != "deleted") platform_->Api("DELETE", "/public-build/vm/" + vm["public_id"].get<std::string>());
    }
  }

  // A terminal with this test's HOME, in `cwd` (the project unless named).
  std::unique_ptr<TmuxPane> Pane(const std::string& cwd = "") {
    auto env = platform_->Env();
    const char* path = std::getenv("PATH");
    // If PATH is unset, a minimal system path follows the bin directory so the shell still finds
    // its tools.
    env.emplace_back("PATH", bin_.path() + ":" + (path ? path : "/usr/bin:/bin"));
    // A 500ms heartbeat lets the tests see heartbeat counts rise within a few seconds. The 3s
    // delete timeout bounds how long Close VM waits on the platform.
    env.emplace_back("TAVRO_HEARTBEAT_PERIOD", "500ms");
    env.emplace_back("TAVRO_VM_DELETE_TIMEOUT", "3s");
    auto pane = std::make_unique<TmuxPane>(TmuxPaneOptions{
        .width = 160, .height = 60, .cwd = cwd.empty() ? work_.path() : cwd, .home = home_.path(), .env = env});
    // This uses EXPECT because the function returns a value. A pane without a prompt is still
    // returned and the test goes on.
    EXPECT_TRUE(pane->WaitForPrompt()) << pane->Text();
    return pane;
  }

  static void StartTavro(TmuxPane& pane) {
    pane.Run(TavroBinary());
    ASSERT_TRUE(pane.WaitForText("Main Menu")) << pane.Text();
  }

  // Main menu → Launch from Tavro Config → dataset `row`; waits for the VM screen unless
  // `wait` is false. Returns the new VM's id.
  std::string Launch(TmuxPane& pane, int row, bool wait = true) {
    // These are the ids before the launch, taken here because the platform also keeps deleted VMs
    // from earlier tests.
    const auto before = VmIds();
    // The first main-menu entry opens Launch Options. Its second entry lists the config's
    // datasets, and the compute line confirms the list is drawn.
    pane.Keys({"Home", "Enter"});
    EXPECT_TRUE(pane.WaitForText("Launch Options")) << pane.Text();
    pane.Keys({"Home", "Down", "Enter"});
    EXPECT_TRUE(pane.WaitForText("CPUs: 1, Memory: 512MB, Disk: 10240MB")) << pane.Text();
    // Home resets the selection first, so `row` presses of Down always land on the same dataset.
    pane.Keys({"Home"});
    for (int i = 0; i < row; ++i) pane.Keys({"Down"});
    pane.Keys({"Enter"});
    // Without waiting there is no VM screen and possibly no id yet. The caller snapshots VmIds
    // itself and calls NewVm later.
    if (!wait) return "";
    EXPECT_TRUE(pane.WaitForText(kVMScreenHelp)) << pane.Text();
    return NewVm(before);
  }

  static std::set<std::string> VmIds() {
    std::set<std::string> ids;
    // This includes VMs the platform marks deleted, so ids of closed VMs stay in any `before` set
    // and never count as new.
    for (const auto& vm : platform_->Local("vms")) ids.insert(vm["public_id"].get<std::string>());
    return ids;
  }
  // The one VM created since `before`.
  static std::string NewVm(const std::set<std::string>& before) {
    std::vector<std::string> added;
    for (const auto& id : VmIds()) {
      if (!before.contains(id)) added.push_back(id);
    }
    // Exactly one new VM is expected. With none, "" is returned so the caller's
    // ASSERT_FALSE(id.empty()) stops the test. With two, the first is returned after the failure.
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? "" : added[0];
  }

  // Main menu → Running VMs (n).
  static void OpenRunningVMs(TmuxPane& pane, int n) {
    // The count in the menu entry proves tavro has read n records before the list is opened with
    // the second entry.
    ASSERT_TRUE(pane.WaitForText(fmt::format("Running VMs ({})", n))) << pane.Text();
    pane.Keys({"Home", "Down", "Enter"});
    ASSERT_TRUE(pane.WaitForText("enter: resume • d: close VM")) << pane.Text();
    // The list's border characters appear only once rows are drawn.
    ASSERT_TRUE(pane.WaitForText("│ ")) << "the records read: " << pane.Text();
  }

  // Row 0 is Start Service and row 5 is Close VM. Home first makes the index absolute.
  static void ChooseAction(TmuxPane& pane, int index) {
    pane.Keys({"Home"});
    for (int i = 0; i < index; ++i) pane.Keys({"Down"});
    pane.Keys({"Enter"});
  }

  static json Vm(const std::string& id) { return platform_->Local("vms/" + id); }
  static int Heartbeats(const std::string& id) { return Vm(id)["heartbeats"]["count"].get<int>(); }

  std::vector<std::string> TavroFiles() const { return TavroFilesIn(home_); }
  std::string RecordOf(const std::string& id) const {
    // A missing record reads as "", so searches in it fail rather than throw.
    return base::ReadFile(home_.Path(".tavro/vms/" + id + ".json")).value_or("");
  }
  void ExpectNothingLeft(const std::string& id) { testing::ExpectNothingLeft(*platform_, id, home_, work_); }

  static inline SuitePlatform platform_;
  TempDir home_;
  TempDir work_;
  TempDir other_;
  TempDir bin_;
};

TEST_F(VMRecordsTest, AVMLeftByCtrlCIsResumedAndClosedFromAnyDirectory) {
  // Each pass launches and closes its own VM, so the list counts exactly one in both passes.
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "from another directory" : "from the project");
    auto first = Pane();
    StartTavro(*first);
    const std::string id = Launch(*first, 0);
    ASSERT_FALSE(id.empty());
    // This waits for the record's ready state before ctrl+c, so the next tavro resumes a finished
    // VM. Compare the held test, whose VM "never finished its setup".
    ASSERT_TRUE(Eventually([&] { return RecordOf(id).find("\"state\": \"ready\"") != std::string::npos; }))
        << RecordOf(id);
    first->Keys({"C-c"});
    ASSERT_TRUE(first->WaitForPrompt()) << first->Text();
    EXPECT_NE(first->Text().find("VM " + id + " (Shop)" + kStillRunning), std::string::npos) << first->Text();
    // ctrl+c leaves the VM running on the platform.
    EXPECT_EQ(Vm(id)["status"], "running");

    auto second = Pane(elsewhere ? other_.path() : "");
    StartTavro(*second);
    OpenRunningVMs(*second, 1);
    ASSERT_TRUE(second->WaitForText("Shop · " + id)) << second->Text();
    // The list shows the project directory even when tavro now runs from other_.
    EXPECT_NE(second->Text().find(work_.path()), std::string::npos) << "the list says where it came from";
    const int beats = Heartbeats(id);
    second->Keys({"Enter"});
    ASSERT_TRUE(second->WaitForText(kVMScreenHelp)) << second->Text();
    ASSERT_TRUE(second->WaitForText("Resumed VM " + id)) << second->Text();
    // At least two heartbeats beyond the count taken before resuming show that the second tavro
    // sends them itself.
    EXPECT_TRUE(Eventually([&] { return Heartbeats(id) > beats + 1; })) << "heartbeats again";

    // Start Service publishes the project it was launched from, wherever tavro runs now.
    ChooseAction(*second, 0);
    ASSERT_TRUE(second->WaitForText("✓ Service started successfully!")) << second->Text();
    // The last docker call on the VM is the compose start, and its cwd is a path on the VM.
    const json compose = Vm(id)["docker_calls"].back();
    EXPECT_EQ(compose["args"], json({"compose", "-f", "docker-compose.yml", "up", "-d"})) << compose.dump();
    // This uses ssh with the config tavro wrote. project-marker present and other-marker absent
    // show the worktree holds the project even when tavro runs from other_.
    auto listed = base::Run({.args = {"ssh", "-F", home_.Path(".tavro/ssh_1.conf"), "sandbox-1", "ls",
                                      compose["cwd"].get<std::string>()},
                             .capture = base::Capture::kCombined});
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->output.find("project-marker"), std::string::npos) << listed->output;
    EXPECT_EQ(listed->output.find("other-marker"), std::string::npos) << listed->output;

    ChooseAction(*second, 5);
    ASSERT_TRUE(second->WaitForText("✓ VM " + id + " deleted; its local files removed")) << second->Text();
    ASSERT_TRUE(second->WaitForText("Main Menu")) << second->Text();
    // The menu counts the records again as it opens.
    EXPECT_TRUE(Eventually([&] { return second->Text().find("Running VMs (") == std::string::npos; }))
        << second->Text();
    ExpectNothingLeft(id);
    second->Keys({"C-c"});
    ASSERT_TRUE(second->WaitForPrompt());
    EXPECT_EQ(second->Text().find(kStillRunning), std::string::npos) << "nothing left to name";
  }
}

TEST_F(VMRecordsTest, CtrlCWhileTheCreationIsHeldStillRecordsTheVM) {
  auto pane = Pane();
  StartTavro(*pane);
  const auto before = VmIds();
  // The held dataset's creation does not finish, so there is no VM screen to wait for.
  Launch(*pane, 1, /*wait=*/false);
  ASSERT_TRUE(pane->WaitForText("Creating VM via API...")) << pane->Text();
  pane->Keys({"C-c"});
  // After ctrl+c, tavro waits for the platform's id before exiting so that the VM can be recorded.
  ASSERT_TRUE(pane->WaitForText("Waiting for the VM's identifier so that it can be recorded")) << pane->Text();
  ASSERT_TRUE(pane->WaitForPrompt()) << pane->Text();
  const std::string id = NewVm(before);
  ASSERT_FALSE(id.empty());
  EXPECT_NE(pane->Text().find("VM " + id + " (Held fail-create-hold)" + kStillRunning), std::string::npos)
      << pane->Text();

  StartTavro(*pane);
  OpenRunningVMs(*pane, 1);
  pane->Keys({"Enter"});
  // Resuming a VM that never finished setup offers only closing it. d asks for the platform
  // deletion and y confirms it.
  ASSERT_TRUE(pane->WaitForText("never finished its setup")) << pane->Text();
  pane->Keys({"d"});
  ASSERT_TRUE(pane->WaitForText("Close VM " + id + ": delete it on the platform")) << pane->Text();
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("✓ VM " + id + " deleted; its local files removed")) << pane->Text();
  ASSERT_TRUE(pane->WaitForText("No VMs recorded")) << pane->Text();
  ExpectNothingLeft(id);
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_F(VMRecordsTest, TwoTavrosInOneProjectNeverLoseEachOthersVM) {
  auto a = Pane();
  auto b = Pane();
  StartTavro(*a);
  const std::string first = Launch(*a, 0);
  StartTavro(*b);
  const std::string second = Launch(*b, 0);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Both panes share one project. b's launch finds .sandbox.yaml naming a's still-running VM, says
  // so, and then the file names b's VM.
  ASSERT_TRUE(WaitForPanel(*b, ".sandbox.yaml named VM " + first + ", which still runs")) << b->Text();
  ASSERT_TRUE(Eventually([&] {
    return base::ReadFile(work_.Path(".sandbox.yaml")).value_or("").find(second) != std::string::npos;
  }));

  // A third look lists both.
  auto c = Pane();
  StartTavro(*c);
  OpenRunningVMs(*c, 2);
  EXPECT_TRUE(c->WaitForText(first)) << c->Text();
  EXPECT_TRUE(c->WaitForText(second)) << c->Text();
  c->Keys({"C-c"});
  ASSERT_TRUE(c->WaitForPrompt());

  // Closing the first leaves the second's record, files, .sandbox.yaml and VM alone.
  ChooseAction(*a, 5);
  ASSERT_TRUE(a->WaitForText("✓ VM " + first + " deleted; its local files removed")) << a->Text();
  EXPECT_EQ(Vm(first)["status"], "deleted");
  EXPECT_EQ(Vm(second)["status"], "running");
  // (The second VM's shared SSH connection, cm-…, may be open or not.)
  auto files = TavroFiles();
  // Connection sockets may or may not exist, so they are dropped before comparing.
  std::erase_if(files, [](const std::string& f) { return f.starts_with("cm-"); });
  // Only the second VM's ssh files and record remain, which shows the first close removed its own
  // files and nothing else.
  EXPECT_EQ(files, (std::vector<std::string>{"ssh_2.conf", "ssh_2.proxyauth", "ssh_2_key", "ssh_2_key.pub",
                                             "ssh_2_known_hosts", "vms/" + second + ".json"}));
  EXPECT_NE(base::ReadFile(work_.Path(".sandbox.yaml")).value_or("").find(second), std::string::npos);
  // Running `true` over the second VM's config proves its connection still works.
  auto ssh = base::Run({.args = {"ssh", "-F", home_.Path(".tavro/ssh_2.conf"), "sandbox-2", "true"},
                        .capture = base::Capture::kCombined});
  ASSERT_TRUE(ssh);
  EXPECT_TRUE(ssh->status.Success()) << ssh->output;
  // a's main menu now counts the one record left.
  ASSERT_TRUE(a->WaitForText("Running VMs (1)")) << a->Text();

  ChooseAction(*b, 5);
  ASSERT_TRUE(b->WaitForText("✓ VM " + second + " deleted; its local files removed")) << b->Text();
  ExpectNothingLeft(second);
  for (auto* pane : {a.get(), b.get()}) {
    pane->Keys({"C-c"});
    ASSERT_TRUE(pane->WaitForPrompt());
  }
}

TEST_F(VMRecordsTest, AVMDeletedBehindTavrosBackShowsAsGone) {
  auto pane = Pane();
  StartTavro(*pane);
  const std::string id = Launch(*pane, 0);
  // ctrl+c right after launch leaves a record for a VM that the next step deletes outside tavro.
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
  // Deleted through the platform's own page.
  const std::string page = platform_->LocalURL().substr(0, platform_->LocalURL().rfind("/_local"));
  // With -f, curl fails on an HTTP error status, so success means the page accepted the deletion.
  auto deleted = base::Run({.args = {"curl", "-sf", "-X", "POST", "-d", "", page + "/vm/" + id + "/delete"},
                            .capture = base::Capture::kCombined});
  ASSERT_TRUE(deleted && deleted->status.Success()) << (deleted ? deleted->output : deleted.error().Message());
  ASSERT_EQ(Vm(id)["status"], "deleted");

  StartTavro(*pane);
  OpenRunningVMs(*pane, 1);
  pane->Keys({"Enter"});
  // Resuming a VM the platform no longer has offers only removing its local files.
  ASSERT_TRUE(pane->WaitForText("gone: the platform no longer has this VM • d: remove its local files")) << pane->Text();
  pane->Keys({"d"});
  ASSERT_TRUE(pane->WaitForText("Remove the local files of VM " + id + "? (y/n)")) << pane->Text();
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("✓ VM " + id + " was already gone; its local files removed")) << pane->Text();
  ExpectNothingLeft(id);
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_F(VMRecordsTest, ARefusedDeletionKeepsTheRecordForALaterClose) {
  auto pane = Pane();
  StartTavro(*pane);
  // The refusing dataset's first deletion is refused by the platform.
  const std::string id = Launch(*pane, 2);
  ChooseAction(*pane, 5);
  // After the refused deletion, tavro returns to the main menu with the record still counted.
  ASSERT_TRUE(pane->WaitForText("Running VMs (1)")) << pane->Text();
  EXPECT_NE(History(*pane).find("❌ VM " + id + " could not be deleted"), std::string::npos) << History(*pane);
  EXPECT_EQ(Vm(id)["status"], "running");
  // The record stays marked closing, and the ssh key is kept for the next attempt.
  EXPECT_NE(RecordOf(id).find("\"state\": \"closing\""), std::string::npos) << RecordOf(id);
  EXPECT_TRUE(base::Exists(home_.Path(".tavro/ssh_1_key")));

  OpenRunningVMs(*pane, 1);
  // The list marks the record as closing. This second deletion is expected to succeed.
  EXPECT_TRUE(pane->WaitForText("· closing")) << pane->Text();
  pane->Keys({"d", "y"});
  ASSERT_TRUE(pane->WaitForText("✓ VM " + id + " deleted; its local files removed")) << pane->Text();
  ExpectNothingLeft(id);
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_F(VMRecordsTest, AResultThatArrivesWithNoKeyPressedIsDrawn) {
  // A blank VM's dataset is not in tavro-config.yml: Start Service fails at once, in the
  // background of no key.
  auto pane = Pane();
  StartTavro(*pane);
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("Launch Options")) << pane->Text();
  pane->Keys({"Home", "Enter"});
  ASSERT_TRUE(pane->WaitForText("Configure Virtual Machine")) << pane->Text();
  // The first form fields are accepted as they are. "blank" is then typed into the next field and
  // the rest are confirmed, giving a VM whose dataset the config lacks.
  pane->Keys({"Enter", "Enter", "Enter"});
  pane->Type("blank");
  pane->Keys({"Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(pane->WaitForText(kVMScreenHelp)) << pane->Text();
  ChooseAction(*pane, 0);
  // No key is pressed after choosing Start Service. The failure must be drawn on its own within
  // 1s.
  EXPECT_TRUE(Eventually([&] { return pane->Text().find("❌ Dataset 'blank' not found in tavro-config.yml") !=
                                        std::string::npos; },
                         1s))
      << pane->Text();
  // Close VM takes the screen back to the main menu before exiting.
  ChooseAction(*pane, 5);
  ASSERT_TRUE(pane->WaitForText("Main Menu")) << pane->Text();
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

}  // namespace
}  // namespace tavro::testing
