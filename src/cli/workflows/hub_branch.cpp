#include "cli/workflows/hub_branch.hpp"

#include <ctime>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/commands/hub_url.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/step_deadlines.hpp"
#include "cli/workflows/gitignore_copy.hpp"
#include "cli/workflows/remote_command.hpp"
#include "sdk/services/hub_lookup.hpp"

namespace tavro::cli {
namespace {

constexpr const char* kVMWorktreeRoot = "/home/tavro/worktree";
constexpr const char* kVMDockerSocket = "unix:///var/run/docker-user.sock";

using base::ScratchDir;

// The outcome of one child process: a start failure or a non-zero exit is an error
// (whose text is the process error) and the captured output travels beside it.
struct StepOutcome {
  std::optional<base::Error> error;
  std::string output;
};

StepOutcome Outcome(const base::Result<base::CommandResult>& run) {
  if (!run) return {run.error(), ""};
  if (auto status = run->status.AsResult(); !status) return {status.error(), run->output};
  return {std::nullopt, run->output};
}

StepOutcome RunGit(std::vector<std::string> args, const std::string& dir, const base::Context& ctx = {},
                   std::chrono::milliseconds deadline = kLocalGitDeadline) {
  args.insert(args.begin(), "git");
  return Outcome(base::Run({.args = std::move(args), .dir = dir, .timeout = deadline}, ctx));
}

StepOutcome RunHubGit(const std::string& cloneURL, const sdk::GiteaCredentials& creds, std::vector<std::string> args,
                      const std::string& dir, const base::Context& ctx = {},
                      std::chrono::milliseconds deadline = kNetworkGitDeadline) {
  auto command = HubGitCommand(cloneURL, creds, std::move(args));
  if (!command) return {command.error(), ""};
  command->dir = dir;
  command->timeout = deadline;
  return Outcome(base::Run(*command, ctx));
}

struct HubRepository {
  sdk::GiteaCredentials credentials;
  sdk::GiteaRepository repository;
};

// Credentials, the simulator on the Hub, and its repository (created when asked to).
base::Result<HubRepository> FindRepository(const sdk::TavroClient& client, const std::string& serviceName,
                                           bool create_missing, const base::Context& ctx = {}) {
  auto creds = client.Gitea.GetCredentials(ctx);
  if (!creds) return base::FailWrapped(creds.error(), "failed to get credentials: {}", creds.error());
  auto simulators = client.Gitea.ListSimulators(ctx);
  if (!simulators) return base::FailWrapped(simulators.error(), "failed to list simulators: {}", simulators.error());
  const auto simulator = sdk::FindHubSimulator(*simulators, serviceName);
  if (!simulator) return base::Failf("simulator '{}' not found in hub", serviceName);
  if (simulator->HasRepo || !create_missing) {
    auto repo = client.Gitea.GetSimulatorRepository(ctx, simulator->ID);
    if (!repo) return base::FailWrapped(repo.error(), "failed to get repository: {}", repo.error());
    return HubRepository{*creds, *repo};
  }
  auto repo = client.Gitea.CreateSimulatorRepository(ctx, simulator->ID);
  if (!repo) return base::FailWrapped(repo.error(), "failed to create repository: {}", repo.error());
  return HubRepository{*creds, *repo};
}

// A temporary clone of the Hub repository; its directory goes with it.
struct HubClone {
  ScratchDir scratch;
  std::string path;
};

base::Result<HubClone> CloneHubRepository(const HubRepository& hub, std::string_view prefix,
                                          const base::Context& ctx = {}) {
  auto scratch = ScratchDir::Make(prefix);
  if (!scratch) return base::FailWrapped(scratch.error(), "failed to create temp dir: {}", scratch.error());
  std::string clone = base::JoinPath(scratch->path(), "repo");
  const std::string& url = hub.repository.CloneURL;
  // The clone lives for one push or merge: git's automatic housekeeping after a commit
  // (half a second and more for a tree of thousands of files) would be wasted on it.
  if (auto s = RunHubGit(url, hub.credentials,
                         {"clone", "-c", "gc.auto=0", "-c", "maintenance.auto=false", "--", url, clone},
                         scratch->path(), ctx);
      s.error) {
    return base::FailWrapped(*s.error, "failed to clone repo: {}\nOutput: {}", *s.error, s.output);
  }
  return HubClone{std::move(*scratch), std::move(clone)};
}

// git commit needs an author and a committer; a developer for whom git can name
// neither (no user.email, no EMAIL, no usable host name) still gets their tree published,
// under a neutral identity. `git var` fails exactly where the commit would.
std::vector<std::pair<std::string, std::string>> FallbackIdentity(const std::string& clone) {
  bool known = true;
  for (const char* who : {"GIT_AUTHOR_IDENT", "GIT_COMMITTER_IDENT"}) {
    auto ident = base::Run({.args = {"git", "var", who},
                            .dir = clone,
                            .capture = base::Capture::kStdoutOnly,
                            .timeout = kLocalProbeDeadline});
    known = known && ident && ident->status.Success();
  }
  if (known) return {};
  return {{"GIT_AUTHOR_NAME", "tavro"},
          {"GIT_AUTHOR_EMAIL", "tavro@localhost"},
          {"GIT_COMMITTER_NAME", "tavro"},
          {"GIT_COMMITTER_EMAIL", "tavro@localhost"}};
}

base::Result<std::string> PushWorkspaceBranch(const HubRepository& hub, const std::string& clone,
                                              const std::string& projectDir) {
  auto cwd = projectDir.empty() ? base::CurrentDir() : base::Result<std::string>(projectDir);
  if (!cwd) return base::FailWrapped(cwd.error(), "failed to get current directory: {}", cwd.error());

  const std::string branch = fmt::format("workspace-{}", static_cast<long long>(std::time(nullptr)));
  if (auto s = RunGit({"checkout", "-b", branch}, clone); s.error) {
    return base::FailWrapped(*s.error, "git checkout failed: {}\nOutput: {}", *s.error, s.output);
  }
  if (auto copied = copyFilesRespectingGitignore(*cwd, clone); !copied) {
    return base::FailWrapped(copied.error(), "failed to copy files: {}", copied.error());
  }
  if (auto s = RunGit({"add", "."}, clone); s.error) {
    return base::FailWrapped(*s.error, "git add failed: {}\nOutput: {}", *s.error, s.output);
  }
  auto status = base::Run({.args = {"git", "status", "--porcelain"},
                           .dir = clone,
                           .capture = base::Capture::kStdoutOnly,
                           .timeout = kLocalGitDeadline});
  if (auto s = Outcome(status); s.error) return base::FailWrapped(*s.error, "git status failed: {}", *s.error);
  if (!base::Trim(status->output).empty()) {
    // Quiet: the summary of a commit of thousands of files costs half a second to work out
    // and is never shown; errors are still written.
    auto commit = Outcome(base::Run({.args = {"git", "commit", "--quiet", "-m", "Sync from local workspace"},
                                     .dir = clone,
                                     .env = FallbackIdentity(clone),
                                     .timeout = kLocalGitDeadline}));
    if (commit.error) {
      return base::FailWrapped(*commit.error, "git commit failed: {}\nOutput: {}", *commit.error, commit.output);
    }
  }
  const std::string& url = hub.repository.CloneURL;
  if (auto s = RunHubGit(url, hub.credentials, {"push", "-u", "origin", branch}, clone); s.error) {
    return base::FailWrapped(*s.error, "git push failed: {}\nOutput: {}", *s.error, s.output);
  }
  LogDebug("Code pushed successfully, branch: {}", branch);
  return branch;
}

base::Result<void> CloneOnVM(const HubRepository& hub, const std::string& branch, const std::string& worktree,
                             const std::string& sshHost, const std::string& sshConfigPath) {
  const std::string& url = hub.repository.CloneURL;
  // The password reaches the VM's git on ssh's standard input, never on a command line,
  // and the clone's `origin` is the plain URL.
  auto clone = HubGitRemoteCommand(url, hub.credentials, {"clone", "--branch", branch, "--", url, worktree});
  if (!clone) return base::FailWrapped(clone.error(), "failed to clone repo on VM: {}\nOutput: {}", clone.error(), "");
  // One connection for the whole step: each goes through the proxy and a key exchange of
  // its own. The folder for worktrees is made and the old worktree removed first; if
  // either fails, the clone says why in its output. Neither reads standard input, which
  // stays the clone's.
  const std::string command = "mkdir -p " + base::ShellQuote(kVMWorktreeRoot) + "; rm -rf " +
                              base::ShellQuote(worktree) + "; " + clone->command;
  auto cloned = Outcome(RunOnVM(sshConfigPath, sshHost, command, clone->input, kNetworkGitDeadline));
  if (cloned.error) {
    return base::FailWrapped(*cloned.error, "failed to clone repo on VM: {}\nOutput: {}", *cloned.error, cloned.output);
  }
  LogDebug("Repo cloned on VM: {}", cloned.output);
  return {};
}

base::Result<std::vector<std::string>> StartServices(const sdk::SimConfigDataset& datasetConfig,
                                                     const std::string& worktree, const std::string& sshHost,
                                                     const std::string& sshConfigPath) {
  std::vector<std::string> lines;
  if (!datasetConfig.Services) return lines;
  for (const auto& [name, service] : *datasetConfig.Services) {
    LogDebug("Starting service: {} (type: {})", name, service.Type);
    if (service.Type != "docker-compose") {
      LogDebug("Unknown service type: {} for service: {}", service.Type, name);
      lines.push_back(fmt::format("⚠ Skipped service '{}' (unknown type: {})", name, service.Type));
      continue;
    }
    const std::string file = service.File.empty() ? "docker-compose.yml" : service.File;
    auto started =
        Outcome(RunOnVM(sshConfigPath, sshHost, ComposeUpCommand(worktree, file), std::nullopt, kComposeUpDeadline));
    if (started.error) {
      return base::FailWrapped(*started.error, "failed to start docker compose service '{}': {}\nOutput: {}", name,
                               *started.error, started.output);
    }
    LogDebug("Docker compose service '{}' started: {}", name, started.output);
    lines.push_back(fmt::format("✓ Started docker compose service: {}", name));
  }
  return lines;
}

}  // namespace

std::string VMWorktreePath(const std::string& serviceName) { return std::string(kVMWorktreeRoot) + "/" + serviceName; }

std::string ComposeUpCommand(const std::string& worktree, const std::string& composeFile) {
  return "cd " + base::ShellQuote(worktree) + " && DOCKER_HOST=" + base::ShellQuote(kVMDockerSocket) +
         " docker compose -f " + base::ShellQuote(composeFile) + " up -d";
}

base::Result<ServiceStarted> RunStartService(const sdk::TavroClient& client, const std::string& serviceName,
                                             const sdk::SimConfigDataset& datasetConfig, const std::string& sshHost,
                                             const std::string& sshConfigPath, const std::string& projectDir) {
  LogDebug("Step 1: Pushing code to hub for service: {}", serviceName);
  // The service name becomes a directory on the VM (and an `rm -rf` target).
  if (!base::IsSinglePathComponent(serviceName)) {
    return base::Failf("service name {:?} cannot name a directory on the VM", serviceName);
  }
  auto hub = FindRepository(client, serviceName, /*create_missing=*/true);
  if (!hub) return base::Fail(hub.error());

  auto clone = CloneHubRepository(*hub, "tavro-hub-");
  if (!clone) return base::Fail(clone.error());
  auto branch = PushWorkspaceBranch(*hub, clone->path, projectDir);
  if (!branch) return base::Fail(branch.error());

  LogDebug("Step 2: Cloning repo on VM via SSH");
  const std::string worktree = VMWorktreePath(serviceName);
  if (auto cloned = CloneOnVM(*hub, *branch, worktree, sshHost, sshConfigPath); !cloned) {
    return base::Fail(cloned.error());
  }

  LogDebug("Step 3: Starting services from dataset config");
  auto lines = StartServices(datasetConfig, worktree, sshHost, sshConfigPath);
  if (!lines) return base::Fail(lines.error());
  return ServiceStarted{hub->repository.CloneURL, *branch, std::move(*lines)};
}

base::Result<std::string> mergeHubBranchToMain(const sdk::TavroClient& client, const std::string& serviceName,
                                               const std::string& branchName, const base::Context& ctx) {
  auto hub = FindRepository(client, serviceName, /*create_missing=*/false, ctx);
  if (!hub) return base::Fail(hub.error());
  auto cloned = CloneHubRepository(*hub, "tavro-merge-", ctx);
  if (!cloned) return base::Fail(cloned.error());
  const std::string& clone = cloned->path;
  const std::string& url = hub->repository.CloneURL;
  if (auto s = RunGit({"checkout", branchName, "--"}, clone, ctx); s.error) {
    return base::FailWrapped(*s.error, "failed to checkout branch: {}\nOutput: {}", *s.error, s.output);
  }
  auto head = base::Run({.args = {"git", "rev-parse", "HEAD"},
                         .dir = clone,
                         .capture = base::Capture::kStdoutOnly,
                         .timeout = kLocalProbeDeadline},
                        ctx);
  if (auto s = Outcome(head); s.error) return base::FailWrapped(*s.error, "failed to get commit hash: {}", *s.error);
  const std::string hash = base::Trim(head->output);
  if (auto s = RunHubGit(url, hub->credentials, {"push", "origin", branchName + ":main"}, clone, ctx); s.error) {
    return base::FailWrapped(*s.error, "failed to push to main: {}\nOutput: {}", *s.error, s.output);
  }
  return hash;
}

}  // namespace tavro::cli
