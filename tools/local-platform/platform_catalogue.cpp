// The catalogue and the Hub API.

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "local-platform/platform_core.hpp"
#include "local-platform/random_ids.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::local_platform {

// The list is encoded while mu_ is held, so it is a consistent copy of the simulators at one
// moment.
Reply PlatformCore::SimulatorList() {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const auto& sim : simulators_) list.push_back(sdk::EncodeJSONValue(sim));
  return {200, std::move(list)};
}

Reply PlatformCore::SimulatorVersions(const std::string& name) {
  std::lock_guard lock(mu_);
  // Looked up by exact name; an unknown one yields a 404 with a "detail" message.
  auto it = std::find_if(simulators_.begin(), simulators_.end(), [&](const auto& s) { return s.Name == name; });
  if (it == simulators_.end()) return {404, Json{{"detail", fmt::format("Simulator '{}' not found", name)}}};
  // Pointers into artifacts_ stay valid only while mu_ is held, which covers their use down to the
  // encoding.
  std::vector<const Artifact*> mine;
  for (const auto& a : artifacts_) {
    if (a.simulator == it->Name) mine.push_back(&a);
  }
  // Newest first; ISO 8601 UTC texts sort as their times do.
  std::stable_sort(mine.begin(), mine.end(), [](const Artifact* a, const Artifact* b) {
    return a->version.CreatedAt > b->version.CreatedAt;
  });
  Json versions = Json::array();
  for (const Artifact* a : mine) versions.push_back(sdk::EncodeJSONValue(a->version));
  return {200, Json{{"versions", std::move(versions)}}};
}

bool PlatformCore::HubLoginMatches(const std::string& user, const std::string& password) const {
  // Both compared in full, so the time taken tells nothing about either.
  const bool user_ok = SecretEquals(user, options_.hub_user);
  // Both results are computed before they are combined, so a wrong user name does not skip the
  // password comparison.
  const bool password_ok = SecretEquals(password, hub_password_);
  return user_ok && password_ok;
}

Reply PlatformCore::HubCredentials() {
  sdk::GiteaCredentials c;
  c.Username = options_.hub_user;
  c.Password = hub_password_;
  c.OrgName = options_.hub_org;
  return {200, sdk::EncodeJSONValue(c)};
}

sdk::GiteaRepository PlatformCore::RepositoryOf(const sdk::SimulatorListItem& sim) const {
  sdk::GiteaRepository r;
  r.Name = sim.Name;
  r.FullName = options_.hub_org + "/" + sim.Name;
  r.CloneURL = fmt::format("{}/{}/{}.git", addr_.hub_url, options_.hub_org, sim.Name);
  r.SSHURL = fmt::format("git@localhost:{}/{}.git", options_.hub_org, sim.Name);
  r.Description = sim.Description.value_or("");
  r.Private = true;
  // Checked on disk each time, so a repository created after the seed shows up without any cached
  // state to update.
  r.HasRepo = hub_->Exists(sim.Name);
  return r;
}

Reply PlatformCore::HubSimulators() {
  std::vector<sdk::SimulatorListItem> sims;
  {
    std::lock_guard lock(mu_);
    // The simulators are copied under mu_ and the repository checks below run after it is
    // released, keeping file-system access out of the lock.
    sims = simulators_;
  }
  Json list = Json::array();
  for (const auto& sim : sims) {
    sdk::GiteaSimulator g;
    g.ID = sim.ID;
    g.Name = sim.Name;
    g.HasRepo = hub_->Exists(sim.Name);
    g.GiteaRepoOwner = options_.hub_org;
    g.GiteaRepoName = sim.Name;
    list.push_back(sdk::EncodeJSONValue(g));
  }
  return {200, std::move(list)};
}

Reply PlatformCore::HubRepository(const std::string& simulator_id, bool create) {
  long long id = 0;
  std::optional<sdk::SimulatorListItem> sim;
  // An ID that does not parse as an integer finds no simulator and leads to the 404 below; when
  // two simulators share an ID the last one in the list is used.
  if (base::ParseInt(simulator_id, id)) {
    std::lock_guard lock(mu_);
    for (const auto& s : simulators_) {
      if (s.ID == id) sim = s;
    }
  }
  if (!sim) return {404, Json{{"message", fmt::format("simulator {} not found", simulator_id)}}};
  if (!create) {
    if (!hub_->Exists(sim->Name)) return {404, Json{{"message", fmt::format("repository of {} not found", sim->Name)}}};
    return {200, sdk::EncodeJSONValue(RepositoryOf(*sim))};
  }
  if (hub_->Exists(sim->Name)) return {409, Json{{"message", fmt::format("repository of {} already exists", sim->Name)}}};
  if (auto r = hub_->Create(sim->Name, {}); !r) {
    // A failed Create is followed by a second existence check, so a repository made by a
    // concurrent request in the meantime yields 409 rather than 500.
    if (hub_->Exists(sim->Name)) return {409, Json{{"message", fmt::format("repository of {} already exists", sim->Name)}}};
    return {500, Json{{"message", "could not create the repository: " + r.error().Message()}}};
  }
  Note(fmt::format("Hub repository {}/{} created", options_.hub_org, sim->Name));
  return {201, sdk::EncodeJSONValue(RepositoryOf(*sim))};
}

}  // namespace tavro::local_platform
