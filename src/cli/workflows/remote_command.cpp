#include "cli/workflows/remote_command.hpp"

namespace tavro::cli {

base::Result<base::CommandResult> RunOnVM(const std::string& ssh_config_path, const std::string& ssh_host,
                                          const std::string& command, std::optional<std::string> input,
                                          std::chrono::milliseconds deadline) {
  // BatchMode on our own command line only: the user's configuration stays theirs.
  // "--" ends ssh's options, so a host alias can never be read as one.
  return base::Run({.args = {"ssh", "-o", "BatchMode=yes", "-F", ssh_config_path, "--", ssh_host, command},
                    .input = std::move(input),
                    .timeout = deadline});
}

}  // namespace tavro::cli
