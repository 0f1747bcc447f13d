#pragma once

// A real sshd on a free port of 127.0.0.1, run as the current user with a host key of
// its own, accepting one authorized public key for the current user (root included).

#include <memory>
#include <string>

#include "base/process.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {

class SshdServer {
 public:
  // Throws when sshd does not come up.
  explicit SshdServer(const std::string& authorized_key);
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  int port() const { return port_; }
  // The host public key line ("ssh-ed25519 AAAA... comment").
  std::string HostPublicKey() const;
  // sshd's own log, for failure messages.
  std::string Log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::shared_ptr<base::Process> process_;
};

// The name of the user this process runs as.
std::string CurrentUserName();

}  // namespace tavro::testing
