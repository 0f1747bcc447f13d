#include "cli/workflows/remote_command.hpp"

namespace tavro::cli {

base::Result<base::CommandResult> RunOnVM(const std::string& ssh_config_path, const std::string& ssh_host,
                                          const std::string& command, std::optional<std::string> input) {
  // "--" ends ssh's options, so a host alias can never be read as one.
  return base::Run({.args = {"ssh", "-F", ssh_config_path, "--", ssh_host, command}, .input = std::move(input)});
}

}  // namespace tavro::cli
