#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "local-platform/request_log.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

// Where a tunnel to port `vm_port` of a VM goes: a loopback port, or a refusal.
struct ProxyTarget {
  int port = 0;
  int status = 0;  // non-zero: refuse with this status
  std::string reason;
};
using ProxyResolver = std::function<ProxyTarget(const std::string& public_id, int vm_port)>;

struct ConnectProxyConfig {
  int port = 0;               // 0: any free port
  std::string password;       // the proxy password every tunnel presents
  std::string cert_path;      // with key_path: TLS is accepted beside plain TCP
  std::string key_path;
  ProxyResolver resolver;
  std::function<void(const LoggedRequest&)> log;  // each CONNECT, answered or refused
};

// The platform's CONNECT proxy on 127.0.0.1. The tunnel's destination is not taken from
// the CONNECT line but from the proxy user name "<public id>@<VM port>" of the
// Proxy-Authorization header, with the proxy password; anything else gets 407. A client
// may speak TLS to it (told apart by its first byte) or plain TCP.
class ConnectProxy {
 public:
  static base::Result<std::unique_ptr<ConnectProxy>> Start(ConnectProxyConfig config);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int Port() const { return port_; }
  bool Tls() const { return tls_ != nullptr; }
  // Every tunnel opened so far, open and closed.
  Json Tunnels() const;
  // Ends the open tunnels of one VM (it is being deleted).
  void CloseTunnelsOf(const std::string& public_id);
  void Stop();

 private:
  struct Conn;
  explicit ConnectProxy(ConnectProxyConfig config) : config_(std::move(config)) {}
  void AcceptLoop();
  void Serve(const std::shared_ptr<Conn>& conn);

  ConnectProxyConfig config_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::list<std::pair<std::thread, std::shared_ptr<Conn>>> workers_;
  std::vector<std::shared_ptr<Conn>> tunnels_;
  uint64_t next_id_ = 1;
};

// Proxy-Authorization "Basic ..." decoded into user and password; false when malformed.
bool ParseBasicCredentials(std::string_view header_value, std::string& user, std::string& password);
// "sbx-1@22" into public id and port; false when it is not that form.
bool ParseProxyUser(std::string_view user, std::string& public_id, int& port);

}  // namespace tavro::local_platform
