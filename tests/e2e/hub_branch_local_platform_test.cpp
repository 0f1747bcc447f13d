// Start Service and the merge into `main` against the local platform: the Hub over
// HTTPS, a VM reached with ssh through the CONNECT proxy, docker on the VM.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "cli/workflows/remote_command.hpp"
#include "e2e/vm_session.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

constexpr const char* kWorktreeRoot = "/home/tavro/worktree/";
constexpr const char* kHubIgnore = "node_modules/\n*.log\n";

// Hub simulators of this run only (the VM's worktree directories are named after them).
std::string Prefix() { return fmt::format("wf{}x{}", ::getpid(), std::time(nullptr) % 100000); }

json Simulator(int id, const std::string& name, const json& files) {
  json sim = {{"id", id},        {"name", name},        {"description", "workflow test"}, {"img_url", nullptr},
              {"enabled", true}, {"sim_type", "web"},   {"job_name", nullptr},            {"internal_app_port", 8080},
              {"version_tag", "latest"}, {"image_uri", nullptr}};
  if (!files.is_null()) sim["repo"] = {{"files", files}};
  return sim;
}

// The tests' own git runs (some with the password in the URL) use git itself, not the
// recording wrapper that sees what the workflows start.
std::string& RealGit() {
  static std::string git = base::LookPath("git").value_or("git");
  return git;
}

base::CommandResult Git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), RealGit());
  auto r = base::Run({.args = std::move(args), .dir = dir});
  if (!r) return {.status = {}, .output = r.error().Message()};
  return *r;
}

sdk::SimConfigDataset Dataset(const json& services) {
  return sdk::DecodeJSONValue<sdk::SimConfigDataset>(json{{"services", services}}).value();
}

class HubBranchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = VmSession::Unavailable();
    if (!skip_.empty()) return;
    (void)RealGit();  // before the session puts its wrappers first on PATH
    prefix_ = Prefix();
    seed_dir_ = new TempDir();
    const json hub_files = {{"README.md", "# hub readme\n"},
                            {".gitignore", kHubIgnore},
                            {"hub-only.txt", "from the hub\n"},
                            {"app.js", "old hub version\n"}};
    const json seed = {{"simulators",
                        {Simulator(1, prefix_ + "app", hub_files), Simulator(2, prefix_ + "same", hub_files),
                         Simulator(3, prefix_ + "fail", hub_files), Simulator(4, prefix_ + "new", nullptr),
                         Simulator(5, prefix_ + "again", hub_files), Simulator(6, prefix_ + "two", hub_files)}}};
    VmSessionOptions options;
    options.platform.postgres = false;
    options.platform.extra_args = {"--seed", seed_dir_->Write("seed.json", seed.dump())};
    auto session = VmSession::Start(options);
    if (!session) {
      skip_ = "";
      start_error_ = session.error().Message();
      return;
    }
    session_ = session->release();
  }

  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete seed_dir_;
    seed_dir_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(session_, nullptr) << start_error_;
  }

  // One path component that holds a quote, a command substitution and backquotes.
  static std::string OddName() { return prefix_ + "same-it's $(touch pwned-1) `touch pwned-2`"; }

  VmSession& S() { return *session_; }
  const sdk::TavroClient& Client() { return session_->Client(); }

  base::Result<cli::ServiceStarted> StartService(const std::string& service, const sdk::SimConfigDataset& dataset,
                                                 const cli::SSHSetup* vm = nullptr) {
    ScopedCwd cwd(project_.path());
    const cli::SSHSetup& ssh = vm != nullptr ? *vm : S().SSH();
    return cli::RunStartService(Client(), service, dataset, ssh.host, ssh.config_path);
  }

  // A command on a VM as tavro, through its own configuration (standard output only).
  static std::string OnVM(const cli::SSHSetup& vm, const std::string& command) {
    auto r = base::Run({.args = {"ssh", "-F", vm.config_path, vm.host, command}, .capture = base::Capture::kStdoutOnly});
    EXPECT_TRUE(r && r->status.Success()) << command;
    return r ? r->output : "";
  }

  // How many SSH logins the VM `public_id` has accepted so far.
  int Logins(const std::string& public_id) {
    const auto log = base::ReadFile(S().Platform().StateDir() + "/vms/" + public_id + "/sshd.log").value_or("");
    return static_cast<int>(base::Split(log, "Accepted publickey for tavro").size()) - 1;
  }

  json Repo(const std::string& name) {
    for (const auto& r : S().Platform().Local("repos")) {
      if (r["name"] == name) return r;
    }
    return nullptr;
  }

  // The pushed branch, cloned afresh from the Hub.
  std::string CloneBranch(const std::string& name, const std::string& branch) {
    const std::string dir = scratch_.Path(name + "-" + branch);
    const std::string url = S().Platform().CredentialedCloneURL(Repo(name)["clone_url"]);
    auto r = Git(scratch_.path(), {"clone", "-q", "--branch", branch, url, dir});
    EXPECT_TRUE(r.status.Success()) << r.output;
    return dir;
  }

  // No temporary clone is left behind, and no argument list of ssh or git (here or on
  // the VM) holds the Hub password.
  void ExpectNoTraces() {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(S().TmpDir())) {
      const std::string name = e.path().filename();
      if (name.starts_with("tavro-hub-") || name.starts_with("tavro-merge-")) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << base::Join(left, " ");
    const std::string password = S().Platform().HubCredentials().Password;
    ASSERT_FALSE(password.empty());
    std::string encoded;  // as it would stand in a URL
    for (unsigned char c : password) {
      encoded += std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? std::string(1, static_cast<char>(c))
                                                                               : fmt::format("%{:02X}", c);
    }
    for (const auto& call : S().Calls()) {
      for (const auto& arg : call) {
        EXPECT_EQ(arg.find(password), std::string::npos) << base::Join(call, " ");
        EXPECT_EQ(arg.find(encoded), std::string::npos) << base::Join(call, " ");
      }
    }
    EXPECT_EQ(S().DebugLog().find(password), std::string::npos);
    EXPECT_EQ(S().DebugLog().find(encoded), std::string::npos);
  }

  std::vector<json> ComposeCalls(std::size_t from) {
    std::vector<json> out;
    const json calls = S().DockerCalls();
    for (std::size_t i = from; i < calls.size(); ++i) out.push_back(calls[i]);
    return out;
  }

  static inline VmSession* session_ = nullptr;
  static inline TempDir* seed_dir_ = nullptr;
  static inline std::string skip_;
  static inline std::string start_error_;
  static inline std::string prefix_;
  TempDir project_;
  TempDir scratch_;
};

TEST_F(HubBranchTest, PublishesTheWorkingTreeAndStartsTheComposeServices) {
  const std::string name = prefix_ + "app";
  ASSERT_TRUE(Git(project_.path(), {"init", "-q"}).status.Success());
  project_.Write(".gitignore", "node_modules/\n*.log\n!keep.log\nbuild/\n");
  project_.Write("app.js", "console.log('local')\n");
  project_.Write("run.sh", "#!/bin/sh\necho run\n", 0755);
  project_.Write("keep.log", "kept by the local rules only\n");
  project_.Write("debug.log", "noise\n");
  project_.Write("node_modules/lib/index.js", "module.exports = 1\n");
  project_.Write("build/out.bin", "binary\n");
  project_.Write("src/main.py", "print('hi')\n");
  project_.Write("src/.gitignore", "secret.txt\n");
  project_.Write("src/secret.txt", "s3cret\n");
  project_.Write("src/trace.log", "noise\n");
  project_.Write(".github/workflows/ci.yml", "on: push\n");
  project_.Write(".tavro-hub.json", "{}\n");
  project_.Write("docker-compose.yml", "services: {}\n");
  project_.Write("compose/dev.yml", "services: {}\n");
  const auto project_before = FileTree(project_.path());

  const std::size_t calls_before = S().DockerCalls().size();
  auto started = StartService(name, Dataset({{"web", {{"type", "docker-compose"}}},
                                             {"dev", {{"type", "docker-compose"}, {"file", "compose/dev.yml"}}},
                                             {"jobs", {{"type", "k8s"}}}}));
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(started->repoURL, Repo(name)["clone_url"]);
  EXPECT_TRUE(started->branchName.starts_with("workspace-")) << started->branchName;
  EXPECT_EQ(started->servicesInfo, (std::vector<std::string>{"✓ Started docker compose service: dev",
                                                             "⚠ Skipped service 'jobs' (unknown type: k8s)",
                                                             "✓ Started docker compose service: web"}));

  // The branch holds the Hub's files with the kept local files laid over them. keep.log
  // was copied, but the Hub's own .gitignore (which stays) keeps it out of the commit.
  const std::string branch_dir = CloneBranch(name, started->branchName);
  EXPECT_EQ(FileTree(branch_dir), (std::map<std::string, std::string>{
                                      {".gitignore", kHubIgnore},
                                      {"README.md", "# hub readme\n"},
                                      {"hub-only.txt", "from the hub\n"},
                                      {"app.js", "console.log('local')\n"},
                                      {"run.sh", "#!/bin/sh\necho run\n"},
                                      {"src/main.py", "print('hi')\n"},
                                      {"docker-compose.yml", "services: {}\n"},
                                      {"compose/dev.yml", "services: {}\n"},
                                  }));
  EXPECT_NE(Git(branch_dir, {"ls-tree", "HEAD", "run.sh"}).output.find("100755"), std::string::npos);
  EXPECT_EQ(base::Trim(Git(branch_dir, {"log", "-1", "--format=%s"}).output), "Sync from local workspace");
  EXPECT_EQ(Repo(name)["refs"]["refs/heads/" + started->branchName], base::Trim(Git(branch_dir, {"rev-parse", "HEAD"}).output));
  // The project is only read (beside the API call log every client request appends to).
  auto project_after = FileTree(project_.path());
  project_after.erase("tavro_error.log");
  EXPECT_EQ(project_after, project_before);

  // The VM's worktree holds the branch, with the plain URL as origin.
  const std::string worktree = kWorktreeRoot + name;
  auto head = S().OnVM("cd " + worktree + " && git rev-parse --abbrev-ref HEAD && git remote get-url origin && cat .git/config");
  ASSERT_TRUE(head.status.Success()) << head.error_output;
  EXPECT_TRUE(head.output.starts_with(started->branchName + "\n" + started->repoURL + "\n")) << head.output;
  EXPECT_EQ(head.output.find(S().Platform().HubCredentials().Password), std::string::npos);

  // docker compose ran in the worktree, with the file of each service and the socket.
  const auto calls = ComposeCalls(calls_before);
  ASSERT_EQ(calls.size(), 2u) << S().DockerCalls().dump();
  EXPECT_EQ(calls[0]["args"], json({"compose", "-f", "compose/dev.yml", "up", "-d"}));
  EXPECT_EQ(calls[1]["args"], json({"compose", "-f", "docker-compose.yml", "up", "-d"}));
  for (const auto& call : calls) {
    EXPECT_EQ(call["cwd"], worktree);
    EXPECT_EQ(call["docker_host"], "unix:///var/run/docker-user.sock");
    EXPECT_EQ(call["exit_code"], 0);
  }
  ExpectNoTraces();
}

TEST_F(HubBranchTest, UnchangedTreeMakesNoCommitAndValuesStayOneWordOnTheVM) {
  const std::string name = prefix_ + "same";
  // The project is the Hub state itself: nothing to commit.
  const std::string url = S().Platform().CredentialedCloneURL(Repo(name)["clone_url"]);
  ASSERT_TRUE(Git(scratch_.path(), {"clone", "-q", url, project_.Path("p")}).status.Success());
  const std::string marker = scratch_.Path("marker");
  const std::string hostile = "it's $(touch " + marker + ") `touch " + marker + "`.yml";
  const std::size_t calls_before = S().DockerCalls().size();
  base::Result<cli::ServiceStarted> started;
  {
    ScopedCwd cwd(project_.Path("p"));
    started = cli::RunStartService(Client(), name, Dataset({{"app", {{"type", "docker-compose"}, {"file", hostile}}}}),
                                   S().SSH().host, S().SSH().config_path);
  }
  ASSERT_TRUE(started) << started.error().Message();
  const json refs = Repo(name)["refs"];
  EXPECT_EQ(refs["refs/heads/" + started->branchName], refs["refs/heads/main"]);
  const auto calls = ComposeCalls(calls_before);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], json({"compose", "-f", hostile, "up", "-d"}));
  EXPECT_FALSE(base::Exists(marker));

  // A service name the VM's shell would otherwise split or expand: the worktree path
  // reaches mkdir, rm and compose as one word, and nothing in it runs.
  const std::string odd = kWorktreeRoot + OddName();
  EXPECT_EQ(cli::VMWorktreePath(OddName()), odd);
  ASSERT_TRUE(S().OnVM("mkdir -p " + base::ShellQuote(odd)).status.Success());
  auto up = S().OnVM(cli::ComposeUpCommand(odd, "docker-compose.yml"));
  EXPECT_TRUE(up.status.Success()) << up.error_output;
  EXPECT_EQ(S().DockerCalls().back()["cwd"], odd);
  EXPECT_TRUE(S().OnVM("rm -rf " + base::ShellQuote(odd)).status.Success());
  EXPECT_EQ(S().OnVM("ls -a ~ ~/worktree").output.find("pwned"), std::string::npos);
  ExpectNoTraces();

  // Names that are not one path component are refused before anything happens.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../" + name}) {
    auto refused = cli::RunStartService(Client(), bad, {}, S().SSH().host, S().SSH().config_path);
    EXPECT_FALSE(refused) << bad;
  }
}

TEST_F(HubBranchTest, ComposeFailureOfTheSecondServiceEndsTheWorkflow) {
  const std::string name = prefix_ + "fail";
  project_.Write("app.js", "local\n");
  const std::size_t calls_before = S().DockerCalls().size();
  auto started = StartService(name, Dataset({{"a-first", {{"type", "docker-compose"}}},
                                             {"b-second", {{"type", "docker-compose"}, {"file", "fail-docker-compose.yml"}}},
                                             {"c-third", {{"type", "docker-compose"}}}}));
  ASSERT_FALSE(started);
  const std::string text = started.error().Message();
  EXPECT_TRUE(text.starts_with("failed to start docker compose service 'b-second': exit status 1\nOutput: ")) << text;
  EXPECT_NE(text.find("scripted failure fail-docker-compose"), std::string::npos) << text;
  const auto calls = ComposeCalls(calls_before);
  ASSERT_EQ(calls.size(), 2u);  // the third was never started
  EXPECT_EQ(calls[0]["exit_code"], 0);
  EXPECT_EQ(calls[1]["exit_code"], 1);
  // Nothing is rolled back: the branch stays on the Hub.
  bool pushed = false;
  const json refs = Repo(name)["refs"];
  for (const auto& [ref, hash] : refs.items()) pushed = pushed || ref.starts_with("refs/heads/workspace-");
  EXPECT_TRUE(pushed);
  ExpectNoTraces();
}

TEST_F(HubBranchTest, NewRepositoryThenMergeIntoMainCreatedAndRefusedOnceMoved) {
  const std::string name = prefix_ + "new";
  ASSERT_TRUE(Repo(name).is_null());  // the simulator has no repository yet
  project_.Write("main.go", "package main\n");
  auto started = StartService(name, Dataset(json::object()));
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_TRUE(started->servicesInfo.empty());
  json repo = Repo(name);
  ASSERT_TRUE(repo.is_object());
  const std::string branch_head = repo["refs"]["refs/heads/" + started->branchName];
  EXPECT_FALSE(repo["refs"].contains("refs/heads/main")) << repo.dump();

  // main does not exist yet: the merge creates it at the branch head. The Hub lookup
  // ignores letter case.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto merged = cli::mergeHubBranchToMain(Client(), upper, started->branchName);
  ASSERT_TRUE(merged) << merged.error().Message();
  EXPECT_EQ(*merged, branch_head);
  EXPECT_EQ(Repo(name)["refs"]["refs/heads/main"], branch_head);

  // main moves on without the branch: merging the branch again is refused by the Hub.
  const std::string other = CloneBranch(name, "main");
  ASSERT_TRUE(Git(other, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "moved on"})
                  .status.Success());
  ASSERT_TRUE(Git(other, {"push", "-q", "origin", "main"}).status.Success());
  auto refused = cli::mergeHubBranchToMain(Client(), name, started->branchName);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("failed to push to main: exit status 1\nOutput: "))
      << refused.error().Message();
  EXPECT_NE(Repo(name)["refs"]["refs/heads/main"], branch_head);

  auto missing = cli::mergeHubBranchToMain(Client(), "no-such-simulator", started->branchName);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "simulator 'no-such-simulator' not found in hub");
  ExpectNoTraces();
}

TEST_F(HubBranchTest, ASecondRunUpdatesTheVMWorktreeOverTheSameConnection) {
  const std::string name = prefix_ + "again";
  const std::string worktree = kWorktreeRoot + name;
  project_.Write("app.js", "one\n");
  project_.Write("lib/util.js", "util\n");
  project_.Write("lib/doomed.js", "deleted before the second run\n");
  const auto dataset = Dataset({{"web", {{"type", "docker-compose"}}}});
  // From a connection of its own, as after the VM screen opened.
  ASSERT_TRUE(cli::EndSSHMaster(S().SSH().config_path, S().SSH().host));
  const int logins_before = Logins(S().PublicId());
  auto first = StartService(name, dataset);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(Logins(S().PublicId()), logins_before + 1);  // the clone and compose share it

  // What the services install on the VM is ignored by the branch's rules and survives.
  ASSERT_TRUE(S().OnVM("mkdir -p " + worktree + "/node_modules && echo dep >" + worktree + "/node_modules/x").status.Success());
  ASSERT_TRUE(base::RemoveFile(project_.Path("lib/doomed.js")));
  project_.Write("app.js", "two\n");
  std::time_t at = std::time(nullptr);
  while (std::time(nullptr) == at) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new branch name
  const int logins_between = Logins(S().PublicId());
  auto second = StartService(name, dataset);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE(second->branchName, first->branchName);
  EXPECT_EQ(Logins(S().PublicId()), logins_between);  // the master of the first run served

  // The worktree holds exactly the second branch: nothing modified, nothing extra but
  // what the rules ignore; the deleted file is gone.
  auto state = S().OnVM("cd " + worktree + " && git rev-parse --abbrev-ref HEAD && git status --porcelain --ignored && "
                        "cat app.js node_modules/x && ls lib");
  ASSERT_TRUE(state.status.Success()) << state.error_output;
  EXPECT_EQ(state.output, second->branchName + "\n!! node_modules/\ntwo\ndep\nutil.js\n");
  EXPECT_EQ(base::Trim(S().OnVM("cd " + worktree + " && git rev-parse HEAD").output),
            Repo(name)["refs"]["refs/heads/" + second->branchName]);

  // Both branches on the Hub, each with its own tree.
  EXPECT_EQ(FileTree(CloneBranch(name, first->branchName)),
            (std::map<std::string, std::string>{{".gitignore", kHubIgnore},
                                                {"README.md", "# hub readme\n"},
                                                {"hub-only.txt", "from the hub\n"},
                                                {"app.js", "one\n"},
                                                {"lib/util.js", "util\n"},
                                                {"lib/doomed.js", "deleted before the second run\n"}}));
  EXPECT_EQ(FileTree(CloneBranch(name, second->branchName)),
            (std::map<std::string, std::string>{{".gitignore", kHubIgnore},
                                                {"README.md", "# hub readme\n"},
                                                {"hub-only.txt", "from the hub\n"},
                                                {"app.js", "two\n"},
                                                {"lib/util.js", "util\n"}}));
  ExpectNoTraces();
}

TEST_F(HubBranchTest, TwoVMsOfOneServiceEachHaveTheirOwnWorktree) {
  const std::string name = prefix_ + "two";
  const std::string worktree = kWorktreeRoot + name;
  auto other = S().AddVm("second");
  ASSERT_TRUE(other) << other.error().Message();
  const auto dataset = Dataset(json::object());
  project_.Write("app.js", "for the first VM\n");
  auto first = StartService(name, dataset);
  ASSERT_TRUE(first) << first.error().Message();
  project_.Write("app.js", "for the second VM\n");
  std::time_t at = std::time(nullptr);
  while (std::time(nullptr) == at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto second = StartService(name, dataset, &other->ssh);
  ASSERT_TRUE(second) << second.error().Message();

  EXPECT_EQ(S().OnVM("cat " + worktree + "/app.js").output, "for the first VM\n");
  EXPECT_EQ(OnVM(other->ssh, "cat " + worktree + "/app.js"), "for the second VM\n");
  EXPECT_EQ(OnVM(other->ssh, "cd " + worktree + " && git rev-parse --abbrev-ref HEAD"), second->branchName + "\n");
  // Neither is this machine's /home/tavro.
  EXPECT_FALSE(base::Exists(worktree));
  (void)cli::EndSSHMaster(other->ssh.config_path, other->ssh.host);
}

TEST_F(HubBranchTest, AWorktreeThatCannotBeReplacedIsReportedByItsFirstLines) {
  const std::string name = prefix_ + "two";
  const std::string worktree = kWorktreeRoot + name;
  // Files the VM's user cannot remove, in a folder that is no clone of the repository.
  ASSERT_TRUE(S().OnVM("rm -rf " + worktree + " && mkdir -p " + worktree + "/locked && cd " + worktree +
                       "/locked && for i in $(seq 1 40); do echo x >f$i; done && chmod 555 .")
                  .status.Success());
  project_.Write("app.js", "x\n");
  auto started = StartService(name, Dataset(json::object()));
  (void)S().OnVM("chmod 755 " + worktree + "/locked && rm -rf " + worktree);
  ASSERT_FALSE(started);
  const std::string text = started.error().Message();
  EXPECT_TRUE(text.starts_with("failed to clone repo on VM: exit status 1\nOutput: rm: cannot remove")) << text;
  EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
  EXPECT_NE(text.find(" more lines"), std::string::npos) << text;
  EXPECT_LE(base::Split(text, "\n").size(), 12u) << text;
}

}  // namespace
}  // namespace tavro::testing
