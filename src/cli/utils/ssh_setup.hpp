#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sdk/utils/proxytunnel.hpp"

namespace tavro::cli {

// What SetupSSHConfig made for a VM.
struct SSHSetup {
  int number = 0;                // N
  std::string host;              // "sandbox-<N>"
  std::string config_path;       // ~/.tavro/ssh_<N>.conf
  std::string public_key;        // authorized-keys line with the comment, no newline
  std::string private_key_path;  // ~/.tavro/ssh_<N>_key
};

// Claims a sandbox number, writes its key pair and its SSH configuration, whose ProxyCommand
// reaches port 22 of the VM `jobPublicID` through the proxy chosen for `baseURL`.
// Errors: "failed to generate SSH key pair: <cause>", "failed to create temp SSH config:
// <cause>". A failure leaves none of the number's files behind: nothing would ever
// remove them, and the VM they were for is being given up.
base::Result<SSHSetup> SetupSSHConfig(std::string_view baseURL, int localPort, std::string_view jobPublicID,
                                      std::string_view username);

// One more than the largest N of the files ~/.tavro/ssh_<N>.conf; 1 when there are none
// or the directory cannot be listed.
int getNextSandboxNumber();

// Claims a sandbox number, starting at getNextSandboxNumber: the number's private key file
// is created empty (0600) and exclusively, so two tavro processes setting up VMs at the
// same time never share a number (nor overwrite each other's keys). A number whose key
// file exists, another process's claim or a leftover, is passed over.
base::Result<int> ClaimSandboxNumber();

// The values of one host block.
struct SSHHostBlock {
  std::string host;
  int port = 0;
  std::string user;
  std::string identity_file;
  std::string known_hosts_file;
  std::string proxy_command;  // as written, see BuildProxyCommand
};

// The ProxyCommand: proxytunnel through `proxy` to the host and port ssh connects to,
// with the proxy login read from the pass file `passFilePath` (never on the command line),
// every inserted value quoted for ssh and the shell (or refused).
base::Result<std::string> BuildProxyCommand(std::string_view proxytunnelPath, const sdk::ProxyConfig& proxy,
                                            std::string_view passFilePath);

// The host block text, every line ended by "\n". Host keys are trusted on first use and
// checked against the VM's own known-hosts file from then on. Values that would change
// how ssh reads a line are quoted or refused.
base::Result<std::string> RenderSSHHostBlock(const SSHHostBlock& block);

// The per-VM configuration file of a host alias: "sandbox-7" gives ~/.tavro/ssh_7.conf.
std::string TempSSHConfigPath(std::string_view hostname);

// Writes the per-VM configuration (0600) holding the one host block for `hostname`, and
// beside the key the proxy pass file (0600) with the login for port 22 of the VM
// `jobGroupID`. Errors: "SSH config setup failed: <cause>" (no proxytunnel), a refused
// value, "failed to create .tavro directory: <cause>", "failed to write proxy pass file:
// <cause>", "failed to write temp SSH config: <cause>".
base::Result<std::string> CreateTempSSHConfig(std::string_view baseURL, std::string_view hostname, int port,
                                              std::string_view jobGroupID, std::string_view username,
                                              std::string_view privateKeyPath);

}  // namespace tavro::cli
