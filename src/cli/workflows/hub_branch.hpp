#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// What Start Service reports on success.
struct ServiceStarted {
  std::string repoURL;     // the repository's plain clone URL
  std::string branchName;  // the workspace branch pushed to the Hub
  std::vector<std::string> servicesInfo;  // one line per service of the dataset
};

// Publishes the project's working tree (`projectDir`, or the working directory when
// empty) as a new Hub branch ("workspace-<unix seconds>";
// PublishWorkspace), brings /home/tavro/worktree/<service> on the VM to that branch
// (CheckOutOnVM) and starts the dataset's docker-compose services there. Runs git and
// ssh one after another. What the previous run left (the clone kept here, the worktree
// there, the SSH connection) is reused, so a run costs what changed since.
base::Result<ServiceStarted> RunStartService(const sdk::TavroClient& client, const std::string& serviceName,
                                             const sdk::SimConfigDataset& datasetConfig, const std::string& sshHost,
                                             const std::string& sshConfigPath, const std::string& projectDir = "");

// Moves the Hub repository's `main` to the head of `branchName` (creating it, or only
// forward) and returns that commit's hash. When `ctx` ends, the git run under way is
// killed and the merge fails.
base::Result<std::string> mergeHubBranchToMain(const sdk::TavroClient& client, const std::string& serviceName,
                                               const std::string& branchName, const base::Context& ctx = {});

// The VM-side paths and command texts, every inserted value quoted for the VM's shell.
std::string VMWorktreePath(const std::string& serviceName);
std::string ComposeUpCommand(const std::string& worktree, const std::string& composeFile);

}  // namespace tavro::cli
