#pragma once

#include <string>

#include "sdk/client/client.hpp"

namespace tavro::cli {

// The web address of the service's Hub repository (its clone URL without ".git"), or an
// empty one when it cannot be found: the address is only ever shown, never relied on.
std::string HubRepoWebURL(const sdk::TavroClient& client, const std::string& serviceName);

}  // namespace tavro::cli
