#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/process.hpp"
#include "cli/utils/step_deadlines.hpp"

namespace tavro::cli {

// The Docker socket of the VM's unprivileged user, for docker commands run on the VM.
inline constexpr const char* kVMDockerSocket = "unix:///var/run/docker-user.sock";

// Runs one command text on the VM through `ssh -F <config> <host> <command>`; the VM's
// shell reads the text, so every value placed into it must be quoted with
// base::ShellQuote. `input` goes to ssh's standard input (never to its command line).
// Output and error are captured together. ssh runs in batch mode: it never asks for a
// password or passphrase on the terminal the interface draws on. After `deadline` ssh
// and everything it started are killed. Fails only when ssh cannot be started.
//
// The commands for one VM share one connection: the first starts a master that stays
// in the background for a few minutes after the last command (SSHControlPath), later
// ones ride on it without a new trip through the proxy and a key exchange. A master
// that has died is replaced by the next command without anyone noticing. All of this is
// on our own command line; the VM's configuration file stays as it was written.
base::Result<base::CommandResult> RunOnVM(const std::string& ssh_config_path, const std::string& ssh_host,
                                          const std::string& command, std::optional<std::string> input = std::nullopt,
                                          std::chrono::milliseconds deadline = kRemoteCommandDeadline);

// The socket of the shared connection to (config, host): a short name in ~/.tavro made
// from both, so it stays within the length of a unix socket path under a long HOME.
// Nothing when there is no HOME or the path would still be too long; ssh then opens a
// connection per command.
std::optional<std::string> SSHControlPath(const std::string& ssh_config_path, const std::string& ssh_host);

// Ends the shared connection to the VM, if there is one (Close VM, a launch that failed
// after SSH was set up). Call it while the configuration file still exists. No master
// is no error; the error says why a running one could not be told to exit.
base::Result<void> EndSSHMaster(const std::string& ssh_config_path, const std::string& ssh_host);

}  // namespace tavro::cli
