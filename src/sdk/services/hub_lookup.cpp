/*
 * Folds the wanted name once, then folds each simulator name in list order; the first match is
 * returned, so later duplicates never are.
 */
#include "sdk/services/hub_lookup.hpp"

#include "base/strings.hpp"

namespace tavro::sdk {

std::optional<GiteaSimulator> FindHubSimulator(const std::vector<GiteaSimulator>& simulators,
                                               std::string_view service_name) {
  const std::string wanted = base::CaseFold(service_name);
  for (const auto& simulator : simulators) {
    if (base::CaseFold(simulator.Name) == wanted) return simulator;
  }
  return std::nullopt;
}

}  // namespace tavro::sdk
