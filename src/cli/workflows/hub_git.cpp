/*
 * Runs git as a child process and shapes each run into a StepOutcome, and finds the Hub repository
 * a branch workflow works on. RunGit and RunHubGit each build a command, give it a directory and a
 * deadline, run it through base::Run under the caller's context, and pass the result to Outcome.
 * Outcome turns a failed start or a non-zero exit into an error and keeps any captured output
 * beside it. FindRepository makes three Gitea calls in a fixed order: credentials, the simulator
 * list, then the repository, which it creates only when asked to.
 */
#include "cli/workflows/hub_git.hpp"

#include "cli/commands/hub_url.hpp"
#include "sdk/services/hub_lookup.hpp"

namespace tavro::cli {

StepOutcome Outcome(const base::Result<base::CommandResult>& run) {
  // A run that never produced a result has no output to keep, so the output is empty.
  if (!run) return {run.error(), ""};
  // A non-zero exit keeps the output beside the status error, so the caller can show what git
  // printed.
  if (auto status = run->status.AsResult(); !status) return {status.error(), run->output};
  return {std::nullopt, run->output};
}

StepOutcome RunGit(std::vector<std::string> args, const std::string& dir, const base::Context& ctx,
                   std::chrono::milliseconds deadline) {
  // `args` is taken by value, so putting "git" first changes no caller's vector.
  args.insert(args.begin(), "git");
  return Outcome(base::Run({.args = std::move(args), .dir = dir, .timeout = deadline}, ctx));
}

StepOutcome RunHubGit(const std::string& cloneURL, const sdk::GiteaCredentials& creds, std::vector<std::string> args,
                      const std::string& dir, const base::Context& ctx, std::chrono::milliseconds deadline) {
  auto command = HubGitCommand(cloneURL, creds, std::move(args));
  // A command that cannot be built is reported like a failed start, with no output.
  if (!command) return {command.error(), ""};
  command->dir = dir;
  command->timeout = deadline;
  return Outcome(base::Run(*command, ctx));
}

base::Result<HubRepository> FindRepository(const sdk::TavroClient& client, const std::string& serviceName,
                                           bool create_missing, const base::Context& ctx) {
  auto creds = client.Gitea.GetCredentials(ctx);
  if (!creds) return base::FailWrapped(creds.error(), "failed to get credentials: {}", creds.error());
  auto simulators = client.Gitea.ListSimulators(ctx);
  if (!simulators) return base::FailWrapped(simulators.error(), "failed to list simulators: {}", simulators.error());
  const auto simulator = sdk::FindHubSimulator(*simulators, serviceName);
  if (!simulator) return base::Failf("simulator '{}' not found in hub", serviceName);
  // With create_missing false, a simulator without a repository still goes to
  // GetSimulatorRepository, and its answer is what the caller gets.
  if (simulator->HasRepo || !create_missing) {
    auto repo = client.Gitea.GetSimulatorRepository(ctx, simulator->ID);
    if (!repo) return base::FailWrapped(repo.error(), "failed to get repository: {}", repo.error());
    return HubRepository{*creds, *repo};
  }
  // Reached only when the simulator has no repository and create_missing is true.
  auto repo = client.Gitea.CreateSimulatorRepository(ctx, simulator->ID);
  if (!repo) return base::FailWrapped(repo.error(), "failed to create repository: {}", repo.error());
  return HubRepository{*creds, *repo};
}

}  // namespace tavro::cli
