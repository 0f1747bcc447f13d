/*
 * Publishes a local project to its Hub repository and runs it on a VM, and merges a Hub branch
 * into main. RunStartService checks the service name, finds or creates the repository, publishes
 * the workspace to a new timestamped branch, checks that branch out on the VM under the worktree
 * root, then starts the dataset's docker-compose services there. mergeHubBranchToMain clones the
 * repository into a scratch directory, checks out the branch, records its HEAD and pushes it to
 * main. HubClone ties a clone's path to the scratch directory that holds it.
 */
#include "cli/workflows/hub_branch.hpp"

#include <ctime>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/step_deadlines.hpp"
#include "cli/workflows/hub_git.hpp"
#include "cli/workflows/remote_command.hpp"
#include "cli/workflows/vm_worktree.hpp"
#include "cli/workflows/workspace_publish.hpp"

namespace tavro::cli {
namespace {

constexpr const char* kVMWorktreeRoot = "/home/tavro/worktree";

// A temporary clone of the Hub repository; its directory goes with it.
struct HubClone {
  base::ScratchDir scratch;
  std::string path;
};

base::Result<HubClone> CloneHubRepository(const HubRepository& hub, std::string_view prefix,
                                          const base::Context& ctx = {}) {
  auto scratch = base::ScratchDir::Make(prefix);
  if (!scratch) return base::FailWrapped(scratch.error(), "failed to create temp dir: {}", scratch.error());
  // git clone creates "repo" itself inside the scratch directory.
  std::string clone = base::JoinPath(scratch->path(), "repo");
  const std::string& url = hub.repository.CloneURL;
  // The clone lives for one merge: git's automatic housekeeping would be wasted on it.
  if (auto s = RunHubGit(url, hub.credentials,
                         {"clone", "-c", "gc.auto=0", "-c", "maintenance.auto=false", "--", url, clone},
                         scratch->path(), ctx);
      s.error) {
    return base::FailWrapped(*s.error, "failed to clone repo: {}\nOutput: {}", *s.error, s.output);
  }
  // The scratch directory moves into the result, so the clone's directory lives exactly as long as
  // the HubClone.
  return HubClone{std::move(*scratch), std::move(clone)};
}

// No Services gives an empty list; a service of another type adds a warning line and is skipped,
// while the first failing compose start ends the loop with its output in the error.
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
    // A service with no File uses "docker-compose.yml".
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
  // Every piece is shell-quoted, so a worktree with spaces stays one word, and DOCKER_HOST is set
  // for the docker command only.
  return "cd " + base::ShellQuote(worktree) + " && DOCKER_HOST=" + base::ShellQuote(kVMDockerSocket) +
         " docker compose -f " + base::ShellQuote(composeFile) + " up -d";
}

base::Result<ServiceStarted> RunStartService(const sdk::TavroClient& client, const std::string& serviceName,
                                             const sdk::SimConfigDataset& datasetConfig, const std::string& sshHost,
                                             const std::string& sshConfigPath, const std::string& projectDir) {
  LogDebug("Step 1: Pushing code to hub for service: {}", serviceName);
  // The service name becomes a directory on the VM (and an `rm -rf` target), and the
  // name of the clone kept for it here.
  if (!base::IsSinglePathComponent(serviceName)) {
    // This check comes before anything touches the Hub or the VM.
    return base::Failf("service name {:?} cannot name a directory on the VM", serviceName);
  }
  // Created when missing, so a first start of a service gets its own repository.
  auto hub = FindRepository(client, serviceName, /*create_missing=*/true);
  if (!hub) return base::Fail(hub.error());

  // Seconds since the epoch: a start at 1700000000 publishes "workspace-1700000000".
  const std::string branch = fmt::format("workspace-{}", static_cast<long long>(std::time(nullptr)));
  // Held to the end: the kept clone's housekeeping runs beside the VM's steps.
  auto published = PublishWorkspace(*hub, serviceName, branch, projectDir);
  if (!published) return base::Fail(published.error());

  LogDebug("Step 2: Cloning repo on VM via SSH");
  const std::string worktree = VMWorktreePath(serviceName);
  // The VM checks out exactly the branch just published, into the service's directory under the
  // worktree root.
  if (auto checked_out = CheckOutOnVM({hub->repository.CloneURL, branch, worktree}, hub->credentials, sshHost,
                                      sshConfigPath);
      !checked_out) {
    return base::Fail(checked_out.error());
  }

  LogDebug("Step 3: Starting services from dataset config");
  // Services start only after the checkout, since the compose files are read from the worktree.
  auto lines = StartServices(datasetConfig, worktree, sshHost, sshConfigPath);
  if (!lines) return base::Fail(lines.error());
  return ServiceStarted{hub->repository.CloneURL, branch, std::move(*lines)};
}

base::Result<std::string> mergeHubBranchToMain(const sdk::TavroClient& client, const std::string& serviceName,
                                               const std::string& branchName, const base::Context& ctx) {
  // Not created here: a merge needs a repository that already holds the branch.
  auto hub = FindRepository(client, serviceName, /*create_missing=*/false, ctx);
  if (!hub) return base::Fail(hub.error());
  auto cloned = CloneHubRepository(*hub, "tavro-merge-", ctx);
  if (!cloned) return base::Fail(cloned.error());
  const std::string& clone = cloned->path;
  const std::string& url = hub->repository.CloneURL;
  // The "--" marks branchName as a revision, not a path.
  if (auto s = RunGit({"checkout", branchName, "--"}, clone, ctx); s.error) {
    return base::FailWrapped(*s.error, "failed to checkout branch: {}\nOutput: {}", *s.error, s.output);
  }
  // Only stdout is captured, so nothing from stderr mixes into the hash; Trim drops its trailing
  // newline.
  auto head = base::Run({.args = {"git", "rev-parse", "HEAD"},
                         .dir = clone,
                         .capture = base::Capture::kStdoutOnly,
                         .timeout = kLocalProbeDeadline},
                        ctx);
  if (auto s = Outcome(head); s.error) return base::FailWrapped(*s.error, "failed to get commit hash: {}", *s.error);
  const std::string hash = base::Trim(head->output);
  // The refspec pushes the checked-out branch to main, and the hash returned is the commit that
  // was pushed.
  if (auto s = RunHubGit(url, hub->credentials, {"push", "origin", branchName + ":main"}, clone, ctx); s.error) {
    return base::FailWrapped(*s.error, "failed to push to main: {}\nOutput: {}", *s.error, s.output);
  }
  // The clone is dropped on return, taking its scratch directory with it.
  return hash;
}

}  // namespace tavro::cli
