#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// Logs Docker on the VM into the platform's container registry: a login token from the
// local `aws` tool (the user's own AWS credentials), then `docker login` on the VM over
// SSH with the token on standard input. The token is never put on a command line nor
// logged (only its length).
base::Result<void> LoginRegistryOnVM(const std::string& ssh_config_path, const std::string& ssh_host);

// The remote command text: docker login against `registry` with the token from stdin.
std::string RegistryLoginCommand(const std::string& registry);

}  // namespace tavro::cli
