// `tavro vm` with no terminal, against the local platform: the whole road a CI job takes
// (launch, ssh, start-service, snapshot, a tunnel with a database login through it, close),
// VMs passed between the commands and the interface, usage errors and a gone VM, and the
// completion scripts. The JSON is parsed and compared field by field; the platform's
// records, the files on disk and `ssh -F` prove the rest.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "e2e/screen_test_support.hpp"
#include "sdk/utils/sql_handle.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fixture shared by the tests below: one local platform for the whole suite, and for each test a
// fresh home, project directory and directory of stub programs, with every VM the test left behind
// deleted afterwards.
class VMCommandsTest : public ::testing::Test {
 protected:
  // The Hub service of this run only.
  static std::string Service() {
    // A function-local static, so the name is computed once per process and the suite's seed and
    // every test's tavro-config.yml name the same service.
    static const std::string name = ServiceOfThisRun("vmcli");
    return name;
  }
  static std::string Unavailable() { return VMTestsUnavailable({"proxytunnel", "ssh", "git", "tmux"}); }

  static void SetUpTestSuite() {
    // Missing tools leave the platform unstarted here; SetUp then skips each test before it
    // touches the platform.
    if (!Unavailable().empty()) return;
    platform_.Start(OneSimulatorSeed(Service(), "vm commands", "# cli\n").dump());
  }
  static void TearDownTestSuite() { platform_.Stop(); }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(platform_.Up()) << platform_.Error();
    // The project every test launches from: "base" carries a compose service for start-service and
    // a database listener whose credentials (shop/pw/shop on 5432) the tunnel login reuses, and
    // its metadata name "Shop" is the alias the tests expect.
    work_.Write("tavro-config.yml",
                "service: " + Service() + "\n"
                "datasets:\n"
                "  base:\n"
                "    compute: {cpus: 1, memory: 512, disk: 10240}\n"
                "    metadata: {name: Shop}\n"
                "    services:\n"
                "      web: {type: docker-compose, file: docker-compose.yml}\n"
                "    listeners:\n"
                "      db: {type: db, db_type: postgresql, db_user: shop, db_password: pw, db_database: shop,"
                " db_port: 5432}\n");
    work_.Write("docker-compose.yml", "services: {}\n");
    // The user's own ssh config exists in the temporary home with mode 0600 before any VM is
    // launched.
    home_.Write(".ssh/config", kUserBlock, 0600);
    // A stub `aws` that swallows its standard input and prints "token"; Env puts bin_ first on
    // PATH so this stub is found before any installed one.
    bin_.Write("aws", "#!/bin/sh\ncat >/dev/null\necho token\n", 0755);
  }

  void TearDown() override {
    // Every VM the platform still lists and has not marked deleted is removed through the API, so
    // a failed test cannot hand its VMs to the next test on the shared platform; with the platform
    // down the loop runs over an empty array.
    for (const auto& vm : platform_.Up() ? platform_->Local("vms") : json::array()) {
      if (vm.value("status", "") != "deleted") platform_->Api("DELETE", "/public-build/vm/" + vm["public_id"].get<std::string>());
    }
  }

  // The platform's variables plus a PATH led by bin_, falling back to /usr/bin:/bin when PATH is
  // unset, a HOME in the temporary home, and a 500ms heartbeat.
  std::vector<std::pair<std::string, std::string>> Env() const {
    auto env = platform_->Env();
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", bin_.path() + ":" + (path ? path : "/usr/bin:/bin"));
    env.emplace_back("HOME", home_.path());
    env.emplace_back("TAVRO_HEARTBEAT_PERIOD", "500ms");
    return env;
  }

  // Args are taken by value so prepending "vm" leaves the caller's vector alone; an empty cwd
  // means the project directory.
  base::CommandResult Vm(std::vector<std::string> args, const std::string& cwd = "") const {
    args.insert(args.begin(), "vm");
    return RunTavro(args, cwd.empty() ? work_.path() : cwd, Env());
  }

  // The one JSON value a command printed, or a test failure with what it said.
  static json JSONOf(const base::CommandResult& r) {
    EXPECT_TRUE(r.status.Success()) << r.status.Text() << "\n" << r.error_output << r.output;
    try {
      return json::parse(r.output);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not one JSON value: " << e.what() << "\n" << r.output;
      return nullptr;
    }
  }

  std::vector<std::string> TavroFiles() const { return TavroFilesIn(home_); }
  void ExpectNothingLeft(const std::string& id) { testing::ExpectNothingLeft(*platform_, id, home_, work_); }

  // Inline static: one platform for all tests, started and stopped once by the suite hooks.
  static inline SuitePlatform platform_;
  TempDir home_;
  TempDir work_;
  TempDir bin_;
};

TEST_F(VMCommandsTest, ACIJobLaunchesUsesSnapshotsAndClosesAVM) {
  // launch: ready for SSH, one JSON object and nothing else on standard output.
  const auto launched = Vm({"launch", "--dataset", "base", "--json"});
  const json vm = JSONOf(launched);
  ASSERT_TRUE(vm.is_object()) << launched.output;
  const std::string id = vm["id"];
  EXPECT_EQ(vm["alias"], "Shop");
  EXPECT_EQ(vm["dataset"], "base");
  EXPECT_EQ(vm["service"], Service());
  EXPECT_EQ(vm["state"], "ready");
  EXPECT_EQ(vm["ssh_host"], "sandbox-1");
  EXPECT_EQ(vm["ssh_config_path"], home_.Path(".tavro/ssh_1.conf"));
  EXPECT_EQ(vm["project_dir"], work_.path());
  EXPECT_NE(vm["url"].get<std::string>().find(id), std::string::npos) << vm["url"];
  EXPECT_NE(launched.error_output.find("Creating VM via API..."), std::string::npos) << launched.error_output;
  // No escape byte anywhere on standard error: without a terminal, progress is written as plain
  // lines.
  EXPECT_EQ(launched.error_output.find('\x1b'), std::string::npos) << "plain lines when no terminal reads them";
  // The project directory's .sandbox.yaml records the launched VM's id.
  EXPECT_NE(base::ReadFile(work_.Path(".sandbox.yaml")).value_or("").find(id), std::string::npos);

  const json listed = JSONOf(Vm({"list", "--json"}));
  ASSERT_EQ(listed.size(), 1u);
  // `vm list` reports the same object `vm launch` printed, field for field.
  EXPECT_EQ(listed[0], vm);

  // ssh, with the command after --.
  const auto ssh = Vm({"ssh", "--", "echo", "on-the-vm"});
  // Everything after -- runs on the VM, and its output becomes the command's standard output.
  EXPECT_TRUE(ssh.status.Success()) << ssh.error_output;
  EXPECT_EQ(base::Trim(ssh.output), "on-the-vm");

  // start-service: a workspace branch, the compose service started, the branch kept.
  const json started = JSONOf(Vm({"start-service", "--json"}));
  EXPECT_EQ(started["id"], id);
  const std::string branch = started["branch"];
  EXPECT_TRUE(branch.starts_with("workspace-")) << branch;
  EXPECT_EQ(started["services"], json({"✓ Started docker compose service: web"}));
  // The platform records each docker call on the VM; the last is compose up -d with the file named
  // in tavro-config.yml.
  EXPECT_EQ(platform_->Local("vms/" + id)["docker_calls"].back()["args"],
            json({"compose", "-f", "docker-compose.yml", "up", "-d"}));
  // The VM's record under ~/.tavro/vms holds the workspace branch until a snapshot merges it.
  EXPECT_NE(base::ReadFile(home_.Path(".tavro/vms/" + id + ".json")).value_or("").find(branch), std::string::npos);

  // snapshot: the branch merged into main, an artifact of the dataset on the platform.
  const std::size_t artifacts = platform_->Local("artifacts").size();
  const json snapshot = JSONOf(Vm({"snapshot", "--dataset", "base", "--json"}));
  EXPECT_EQ(snapshot["id"], id);
  EXPECT_EQ(snapshot["dataset"], "base");
  EXPECT_FALSE(snapshot["artifact_id"].get<std::string>().empty());
  const json all_artifacts = platform_->Local("artifacts");
  ASSERT_EQ(all_artifacts.size(), artifacts + 1);
  EXPECT_EQ(all_artifacts.back()["artifact_id"], snapshot["artifact_id"]) << all_artifacts.dump(2);
  EXPECT_EQ(base::ReadFile(home_.Path(".tavro/vms/" + id + ".json")).value_or("").find(branch), std::string::npos)
      << "merged: nothing left to merge";

  // A dataset whose only listener names no port: passed over, named once, and the
  // settings of "base" used for the cleanup.
  work_.Write("tavro-config.yml", base::ReadFile(work_.Path("tavro-config.yml")).value_or("") +
                                      "  noport:\n    compute: {cpus: 1, memory: 512}\n    listeners:\n"
                                      "      db: {type: db, db_type: postgresql, db_user: shop}\n");
  const auto passed = Vm({"snapshot", "--dataset", "noport"});
  EXPECT_TRUE(passed.status.Success()) << passed.error_output;
  const std::string skipped = "⚠️  DB listener \"db\" of dataset \"noport\" in tavro-config.yml skipped: no db_port\n";
  // The warning must appear exactly once: a second search starting one byte past the first match
  // finds nothing.
  const auto first = passed.error_output.find(skipped);
  EXPECT_NE(first, std::string::npos) << passed.error_output;
  EXPECT_EQ(passed.error_output.find(skipped, first + 1), std::string::npos) << passed.error_output;
  // The cleanup falls back to the settings of "base", so it does not report a failure.
  EXPECT_EQ(passed.error_output.find("Pre-snapshot cleanup failed"), std::string::npos) << passed.error_output;
  EXPECT_EQ(platform_->Local("artifacts").back()["dataset"], "noport");

  // tunnel in the background: the address first, a database login through it, closed
  // by an interrupt.
  auto env = Env();
  // The tunnel runs in the background with its standard output piped for the address line and its
  // standard error discarded.
  auto tunnel = base::Process::Start({.args = {TavroBinary(), "vm", "tunnel", "5432"},
                                      .dir = work_.path(),
                                      .env = env,
                                      .out = base::Stdio::kPipe,
                                      .err = base::Stdio::kNull});
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  ::fcntl((*tunnel)->StdoutFd(), F_SETFL, O_NONBLOCK);
  std::string first_line;
  ASSERT_TRUE(Eventually([&] {
    char c;
    while (::read((*tunnel)->StdoutFd(), &c, 1) == 1) {
      if (c == '\n') return true;
      first_line += c;
    }
    return false;
  }));
  ASSERT_TRUE(first_line.starts_with("127.0.0.1:")) << first_line;
  const int port = std::stoi(first_line.substr(std::string("127.0.0.1:").size()));
  {
    auto db = sdk::OpenPostgres({"127.0.0.1", port, "shop", "pw", "shop"}, base::Context::WithTimeout({}, 30s));
    ASSERT_TRUE(db) << db.error().Message();
    EXPECT_TRUE((*db)->Ping());
  }
  // SIGINT is how the tunnel is closed, and it must then exit with success.
  ASSERT_EQ(::kill((*tunnel)->Pid(), SIGINT), 0);
  auto ended = (*tunnel)->Wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->Success()) << ended->Text();
  // A login on the same port must now fail; the shorter 5s deadline bounds the wait.
  EXPECT_FALSE(sdk::OpenPostgres({"127.0.0.1", port, "shop", "pw", "shop"}, base::Context::WithTimeout({}, 5s)))
      << "the tunnel is closed";

  // close: the VM deleted, nothing left behind.
  const json closed = JSONOf(Vm({"close", id, "--json"}));
  // The VM still existed when closed, so already_gone is false.
  EXPECT_EQ(closed["closed"], json::array({{{"id", id}, {"already_gone", false}}}));
  EXPECT_EQ(closed["failed"], json::array());
  ExpectNothingLeft(id);
  EXPECT_EQ(JSONOf(Vm({"list", "--json"})), json::array());
}

TEST_F(VMCommandsTest, VMsPassBetweenTheCommandsAndTheInterface) {
  // Launched by a command, resumed and closed in the interface's Running VMs.
  const std::string byCommand = JSONOf(Vm({"launch", "--dataset", "base", "--json"}))["id"];
  auto env = Env();
  TmuxPane pane(TmuxPaneOptions{.width = 160, .height = 50, .cwd = work_.path(), .home = home_.path(), .env = env});
  ASSERT_TRUE(pane.WaitForPrompt());
  pane.Run(TavroBinary());
  // The interface reads the same home, so it counts the VM the command launched; Down then Enter
  // opens that list.
  ASSERT_TRUE(pane.WaitForText("Running VMs (1)")) << pane.Text();
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("Shop · " + byCommand)) << pane.Text();
  // d asks to delete the highlighted VM and y confirms.
  pane.Keys({"d", "y"});
  ASSERT_TRUE(pane.WaitForText("✓ VM " + byCommand + " deleted; its local files removed")) << pane.Text();
  ExpectNothingLeft(byCommand);

  // Launched in the interface, found by `vm list` and closed by `vm close`.
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Main Menu")) << pane.Text();
  // Home then Enter picks the menu's first entry; in Launch Options, Home, Down, Enter picks
  // launching from tavro-config.yml.
  pane.Keys({"Home", "Enter"});
  ASSERT_TRUE(pane.WaitForText("Launch Options")) << pane.Text();
  pane.Keys({"Home", "Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("CPUs: 1, Memory: 512MB, Disk: 10240MB")) << pane.Text();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("enter: select action • i: focus info • ctrl+c: quit")) << pane.Text();
  // Quitting the interface leaves the VM running for `vm list` to find.
  pane.Keys({"C-c"});
  ASSERT_TRUE(pane.WaitForPrompt());
  const json listed = JSONOf(Vm({"list", "--json"}));
  ASSERT_EQ(listed.size(), 1u);
  const std::string inInterface = listed[0]["id"];
  EXPECT_EQ(listed[0]["state"], "ready");
  const auto closed = Vm({"close", inInterface});
  EXPECT_TRUE(closed.status.Success()) << closed.error_output;
  EXPECT_NE(closed.error_output.find("✓ VM " + inInterface + " deleted; its local files removed"), std::string::npos)
      << closed.error_output;
  ExpectNothingLeft(inInterface);
}

TEST_F(VMCommandsTest, UsageErrorsAndGoneVMsHaveTheirOwnStatus) {
  struct Case {
    std::vector<std::string> args;
    // The exit status: 2 for usage errors, 3 for a VM that is unknown or gone.
    int status;
    std::string says;  // on standard error
  };
  const std::vector<Case> usage = {
      {{"launch", "--bogus"}, 2, "tavro vm launch: unknown flag --bogus\nUsage: tavro vm launch "},
      {{"launch"}, 2, "name exactly one of --dataset, --blank and --artifact"},
      {{"launch", "--dataset"}, 2, "--dataset needs a value"},
      {{"launch", "--dataset", "nope"}, 2, "dataset \"nope\" is not in tavro-config.yml (it has: base)"},
      {{"launch", "--blank", "--cpus", "many"}, 2, "--cpus wants a number from 1 to 64"},
      {{"snapshot"}, 2, "--dataset NAME is needed"},
      {{"tunnel"}, 2, "REMOTE_PORT is needed"},
      {{"ssh", "nosuch-vm"}, 3, "no recorded VM has the id or alias \"nosuch-vm\""},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(base::Join(c.args, " "));
    const auto r = Vm(c.args);
    EXPECT_EQ(r.status.code, c.status) << r.error_output;
    EXPECT_NE(r.error_output.find(c.says), std::string::npos) << r.error_output;
    // Errors go to standard error only; standard output stays empty.
    EXPECT_TRUE(r.output.empty()) << r.output;
  }

  // Two VMs and none named (neither launched from here); then one gone.
  const std::string a = JSONOf(Vm({"launch", "--blank", "--dataset-name", "one", "--json"}, home_.path()))["id"];
  const std::string b = JSONOf(Vm({"launch", "--blank", "--dataset-name", "two", "--json"}, home_.path()))["id"];
  const auto ambiguous = Vm({"state"});
  EXPECT_EQ(ambiguous.status.code, 2) << ambiguous.error_output;
  EXPECT_NE(ambiguous.error_output.find(a), std::string::npos) << ambiguous.error_output;
  EXPECT_NE(ambiguous.error_output.find(b), std::string::npos) << ambiguous.error_output;
  EXPECT_NE(ambiguous.error_output.find("Usage: tavro vm state [VM] [-o FILE]"), std::string::npos)
      << ambiguous.error_output;

  // Deleted behind tavro's back: its local record remains, so `vm state` finds the id and reports
  // it gone with status 3.
  ASSERT_EQ(platform_->Api("DELETE", "/public-build/vm/" + a).status, 200);
  const auto gone = Vm({"state", a});
  EXPECT_EQ(gone.status.code, 3) << gone.error_output;
  EXPECT_NE(gone.error_output.find("VM " + a + " no longer exists"), std::string::npos) << gone.error_output;

  const json state = JSONOf(Vm({"state", b}));
  // `vm state` prints the state the platform keeps for the VM.
  EXPECT_EQ(state, platform_->Local("vms/" + b)["env_state"]["state"]);

  // --all closes both recorded VMs, the already deleted one included, and no tavro file is left in
  // the home.
  const json closed = JSONOf(Vm({"close", "--all", "--json"}));
  EXPECT_EQ(closed["failed"], json::array());
  ASSERT_EQ(closed["closed"].size(), 2u);
  EXPECT_EQ(TavroFiles(), std::vector<std::string>{});
}

TEST_F(VMCommandsTest, CompletionScriptsLoadAndOfferVerbsAndVMs) {
  TempDir home;
  // A hand-written VM record, so completing VM ids needs only HOME, not the platform.
  home.Write(".tavro/vms/sbx-abc123.json",
             R"({"public_id": "sbx-abc123", "job_group_id": "g", "url": "", "alias": "a", "dataset": "base",)"
             R"( "service": "", "project_dir": "/p", "created_at": "2026-12-16T08:00:00Z", "state": "ready"})",
             0600);
  const std::string tavro = TavroBinary();
  // Loads the bash completion, prints its registration, then calls _tavro with COMP_WORDS and
  // COMP_CWORD set for three partial words: "st" for verbs, "sbx" for VM ids, "--da" for launch
  // flags.
  const std::string script =
      "source <(\"$TAVRO\" completion bash) && complete -p tavro && "
      "COMP_WORDS=(\"$TAVRO\" vm st); COMP_CWORD=2; _tavro; echo \"verbs: ${COMPREPLY[*]}\"; "
      "COMP_WORDS=(\"$TAVRO\" vm close sbx); COMP_CWORD=3; _tavro; echo \"vms: ${COMPREPLY[*]}\"; "
      "COMP_WORDS=(\"$TAVRO\" vm launch --da); COMP_CWORD=3; _tavro; echo \"flags: ${COMPREPLY[*]}\"";
  auto r = base::Run({.args = {"bash", "-c", script}, .env = {{"TAVRO", tavro}, {"HOME", home.path()}},
                      .capture = base::Capture::kCombined});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status.Success()) << r->output;
  EXPECT_NE(r->output.find("complete -F _tavro tavro"), std::string::npos) << r->output;
  // "st" matches two verbs, start-service and state, in that order.
  EXPECT_NE(r->output.find("verbs: start-service state"), std::string::npos) << r->output;
  EXPECT_NE(r->output.find("vms: sbx-abc123"), std::string::npos) << r->output;
  EXPECT_NE(r->output.find("flags: --dataset --dataset-name"), std::string::npos) << r->output;

  // zsh and fish, where installed: the scripts load without an error.
  for (const auto& [shell, line] : std::vector<std::pair<std::string, std::string>>{
           {"zsh", "autoload -Uz compinit && compinit -u && source <(\"$TAVRO\" completion zsh)"},
           {"fish", "\"$TAVRO\" completion fish | source"}}) {
    // A shell that is not installed is skipped.
    if (!base::LookPath(shell)) continue;
    auto loaded = base::Run({.args = {shell, "-c", line}, .env = {{"TAVRO", tavro}, {"HOME", home.path()}},
                             .capture = base::Capture::kCombined});
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->status.Success()) << shell << ": " << loaded->output;
  }
  // An unsupported shell is a usage error, status 2.
  const auto unknown = RunTavro({"completion", "tcsh"}, home.path());
  EXPECT_EQ(unknown.status.code, 2);
}

}  // namespace
}  // namespace tavro::testing
