#pragma once

// What the Hub branch workflows share: git runs whose failure is an error with the
// output beside it, and the Hub repository they work on.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/process.hpp"
#include "cli/utils/step_deadlines.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// The outcome of one child process: a start failure or a non-zero exit is an error
// (whose text is the process error) and the captured output travels beside it.
struct StepOutcome {
  std::optional<base::Error> error;
  std::string output;
};

StepOutcome Outcome(const base::Result<base::CommandResult>& run);

// `git <args>` in `dir`, output and error together.
StepOutcome RunGit(std::vector<std::string> args, const std::string& dir, const base::Context& ctx = {},
                   std::chrono::milliseconds deadline = kLocalGitDeadline);

// `git <args>` against the Hub repository at `cloneURL` with the user's Hub account
// (HubGitCommand), in `dir`.
StepOutcome RunHubGit(const std::string& cloneURL, const sdk::GiteaCredentials& creds, std::vector<std::string> args,
                      const std::string& dir, const base::Context& ctx = {},
                      std::chrono::milliseconds deadline = kNetworkGitDeadline);

struct HubRepository {
  sdk::GiteaCredentials credentials;
  sdk::GiteaRepository repository;
};

// Credentials, the simulator on the Hub, and its repository (created when asked to).
base::Result<HubRepository> FindRepository(const sdk::TavroClient& client, const std::string& serviceName,
                                           bool create_missing, const base::Context& ctx = {});

}  // namespace tavro::cli
