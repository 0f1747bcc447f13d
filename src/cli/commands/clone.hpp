#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// `tavro clone <service>`: clones the service's Hub repository into the working directory.
base::Result<void> cloneService(const std::string& serviceName);

}  // namespace tavro::cli
