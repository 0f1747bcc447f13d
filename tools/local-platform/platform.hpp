#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "local-platform/host_support.hpp"
#include "local-platform/platform_core.hpp"
#include "local-platform/platform_options.hpp"

namespace tavro::local_platform {

// The whole local platform: the API server, the Hub server, the CONNECT proxy and the
// core behind them, on loopback ports.
//
// The state directory holds:
//   platform.json        the addresses (what the banner says, for programs)
//   env.sh, .env         the environment lines (0600: they hold the API key)
//   requests.jsonl       the request log
//   platform.log         what the platform did
//   hub/tls/             cert.pem, key.pem
//   hub/credentials.json the Hub user and password (0600)
//   hub/repos/<org>/     bare repositories
//   vms/<public id>/     one directory per VM
//   db/                  PostgreSQL and MariaDB data
//   run/                 the helpers started (for cleanup after a crash), the lock
class Platform {
 public:
  static base::Result<std::unique_ptr<Platform>> Start(PlatformOptions options);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  const Addresses& Addr() const { return core_->Addr(); }
  const HostSupport& Host() const { return core_->Host(); }
  std::vector<std::pair<std::string, std::string>> Environment() const;
  // What the program prints once it serves.
  std::string Banner() const;
  PlatformCore& Core() { return *core_; }

  void Shutdown();

 private:
  struct Servers;
  Platform() = default;

  int lock_fd_ = -1;
  std::unique_ptr<PlatformCore> core_;
  std::unique_ptr<Servers> servers_;
  std::unique_ptr<ConnectProxy> proxy_;
};

// The marker of the banner's last line: everything is served once it is printed.
inline constexpr std::string_view kReadyLine = "Ready. Stop with Ctrl-C.";

}  // namespace tavro::local_platform
