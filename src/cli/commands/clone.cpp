#include "cli/commands/clone.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/files.hpp"
#include "cli/commands/hub_url.hpp"
#include "cli/utils/step_deadlines.hpp"
#include "sdk/client/client.hpp"
#include "sdk/services/hub_lookup.hpp"

namespace tavro::cli {
namespace {

// Anything at all at `path`, a dangling symbolic link included.
bool PathTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Progress lines go out at once, before the slower network steps that follow them.
template <typename... Args>
void Say(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(format, std::forward<Args>(args)...);
  std::fflush(stdout);
}

}  // namespace

base::Result<void> cloneService(const std::string& serviceName) {
  Say("🔍 Looking up service '{}' in Tavro Hub...\n", serviceName);
  const auto client = sdk::NewClientFromEnvironment();
  const base::Context ctx;

  Say("🔑 Fetching credentials...\n");
  auto credentials = client->Gitea.GetCredentials(ctx);
  if (!credentials) {
    return base::FailWrapped(credentials.error(), "failed to get credentials: {}", credentials.error());
  }

  Say("📋 Listing available simulators...\n");
  auto simulators = client->Gitea.ListSimulators(ctx);
  if (!simulators) {
    return base::FailWrapped(simulators.error(), "failed to list simulators: {}", simulators.error());
  }
  const auto simulator = sdk::FindHubSimulator(*simulators, serviceName);
  if (!simulator) return base::Failf("service '{}' not found in hub", serviceName);
  Say("✓ Found service: {}\n", simulator->Name);
  if (!simulator->HasRepo) return base::Failf("service '{}' does not have a repository yet", serviceName);

  Say("📦 Fetching repository information...\n");
  auto repository = client->Gitea.GetSimulatorRepository(ctx, simulator->ID);
  if (!repository) {
    return base::FailWrapped(repository.error(), "failed to get repository: {}", repository.error());
  }

  const std::string& directory = simulator->Name;
  // The clone lands in a directory named by the Hub. Anything but one plain name (a
  // path, "..", a NUL that would cut the name short) could put it, or the refusal to
  // overwrite, somewhere other than a new directory beside the user's files.
  if (!base::IsSinglePathComponent(directory)) {
    return base::Failf("the Hub names the service {:?}, which is not a plain directory name; refusing to clone",
                       directory);
  }
  if (PathTaken(directory)) return base::Failf("directory '{}' already exists", directory);

  // The plain URL is git's address; the account reaches git through its environment.
  // "--": URL and name come from the Hub, and one beginning with "-" must stay an
  // argument rather than become an option of git.
  auto command =
      HubGitCommand(repository->CloneURL, *credentials, {"clone", "--", repository->CloneURL, directory});
  if (!command) return base::Fail(command.error());

  Say("📥 Cloning repository to '{}'...\n", directory);
  command->timeout = kNetworkGitDeadline;
  auto run = base::Run(*command);
  if (!run) return base::FailWrapped(run.error(), "failed to clone repository: {}\nOutput: {}", run.error(), "");
  if (auto status = run->status.AsResult(); !status) {
    return base::FailWrapped(status.error(), "failed to clone repository: {}\nOutput: {}", status.error(),
                             run->output);
  }

  fmt::print("\n✅ Successfully cloned '{}' to '{}'\n", serviceName, directory);
  fmt::print("📂 Repository: {}\n", repository->CloneURL);
  if (!repository->Description.empty()) fmt::print("📝 Description: {}\n", repository->Description);
  fmt::print("\n💡 Next steps:\n");
  fmt::print("   cd {}\n", directory);
  fmt::print("   # Start developing!\n");
  return {};
}

}  // namespace tavro::cli
