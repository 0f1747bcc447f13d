/*
 * Looks up a service's Hub repository and returns its clone URL without ".git". Any failed step
 * gives an empty string: the list, an unknown simulator, no repository, or the fetch.
 */
#include "cli/workflows/hub_repo_url.hpp"

#include "sdk/services/hub_lookup.hpp"

namespace tavro::cli {

std::string HubRepoWebURL(const sdk::TavroClient& client, const std::string& serviceName) {
  auto simulators = client.Gitea.ListSimulators({});
  if (!simulators) return "";
  const auto simulator = sdk::FindHubSimulator(*simulators, serviceName);
  if (!simulator || !simulator->HasRepo) return "";
  auto repo = client.Gitea.GetSimulatorRepository({}, simulator->ID);
  if (!repo) return "";
  std::string url = repo->CloneURL;
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  return url;
}

}  // namespace tavro::cli
