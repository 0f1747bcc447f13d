#pragma once

#include <string>

#include "base/result.hpp"
#include "cli/utils/tavro_dir.hpp"

namespace tavro::cli {

// The private key file of sandbox N: ~/.tavro/ssh_<N>_key (the public key adds ".pub").
std::string SandboxPrivateKeyPath(int sandboxNum);

// The known-hosts file that records the host key of the VM whose key pair is at
// `privateKeyPath` (ssh_<N>_key gives ssh_<N>_known_hosts beside it). It goes with the
// key pair.
std::string KnownHostsPathFor(const std::string& privateKeyPath);

// The proxytunnel pass file of the VM whose key pair is at `privateKeyPath` (ssh_<N>_key
// gives ssh_<N>.proxyauth beside it): the proxy login its SSH configuration uses. It goes
// with the key pair.
std::string ProxyAuthPathFor(const std::string& privateKeyPath);

struct SSHKeyPair {
  std::string public_key;        // "ssh-ed25519 <base64> tavro-sandbox-<N>", no newline
  std::string private_key_path;  // ~/.tavro/ssh_<N>_key
};

// A fresh Ed25519 key pair for sandbox N in ~/.tavro (created 0700 when missing): the
// private key in OpenSSH format (0600), the public key line in <private>.pub (0644).
// Earlier files of the same number, its known-hosts and proxy pass files included, are
// replaced; the private key file is replaced in one step (never removed first), so the
// number stays claimed (see ClaimSandboxNumber).
base::Result<SSHKeyPair> GenerateSSHKeyPair(int sandboxNum);

// Deletes the key pair, its known-hosts file and its proxy pass file; files already gone
// are fine. An empty path does nothing.
base::Result<void> CleanupSSHKeyPair(const std::string& privateKeyPath);

}  // namespace tavro::cli
