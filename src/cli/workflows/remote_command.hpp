#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/process.hpp"
#include "cli/utils/step_deadlines.hpp"

namespace tavro::cli {

// Runs one command text on the VM through `ssh -F <config> <host> <command>`; the VM's
// shell reads the text, so every value placed into it must be quoted with
// base::ShellQuote. `input` goes to ssh's standard input (never to its command line).
// Output and error are captured together. ssh runs in batch mode: it never asks for a
// password or passphrase on the terminal the interface draws on. After `deadline` ssh
// and everything it started are killed. Fails only when ssh cannot be started.
base::Result<base::CommandResult> RunOnVM(const std::string& ssh_config_path, const std::string& ssh_host,
                                          const std::string& command, std::optional<std::string> input = std::nullopt,
                                          std::chrono::milliseconds deadline = kRemoteCommandDeadline);

}  // namespace tavro::cli
