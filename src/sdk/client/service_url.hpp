#pragma once

#include <string_view>

#include "base/result.hpp"

namespace tavro::sdk {

// The API key travels with every request, so the API and Hub base URLs must be https://
// URLs; plain http:// only reaches this machine: a host "localhost", a name ending in
// ".localhost", an IPv4 loopback address (127.x.x.x) or [::1]. Anything else fails with
// an error naming `variable`, the setting the URL came from.
base::Result<void> CheckServiceURL(std::string_view variable, std::string_view url);

}  // namespace tavro::sdk
