#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sdk/models/records.hpp"

namespace tavro::sdk {

// The Hub's entry for a service: the first simulator, in the order the Hub listed them,
// whose Name equals `service_name` under Unicode case folding ("ESPOCRM" finds
// "espocrm"). nullopt means the service is not on the Hub.
std::optional<GiteaSimulator> FindHubSimulator(const std::vector<GiteaSimulator>& simulators,
                                               std::string_view service_name);

}  // namespace tavro::sdk
