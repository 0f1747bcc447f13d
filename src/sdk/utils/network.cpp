#include "sdk/utils/network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavro::sdk {
namespace {

// Tries for a system-assigned IPv4 port that is also free on IPv6 loopback.
constexpr int kAttempts = 20;

// A listening socket, closed when the value goes.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener& operator=(Listener&&) = delete;
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string Where(int family, int port) {
  return fmt::format("listen tcp {}:{}", family == AF_INET6 ? "[::1]" : "127.0.0.1", port);
}

// Listens on the loopback address of `family` at `port` (0: the system picks).
base::Result<Listener> ListenLoopback(int family, int port) {
  Listener listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return base::Fail(base::ErrnoError(Where(family, port), errno));
  // The same reuse rule as the tunnel's listener, so a port we call free is one it can bind.
  const int on = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    len = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof v4;
  }
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(listener.fd(), 1) != 0) {
    return base::Fail(base::ErrnoError(Where(family, port), errno));
  }
  return listener;
}

int BoundPort(const Listener& listener) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return -1;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

// Nobody listens on [::1]:`port`. A machine without IPv6 loopback has nobody there either.
base::Result<void> FreeOnIPv6Loopback(int port) {
  auto v6 = ListenLoopback(AF_INET6, port);
  if (v6 || v6.error().Has(EAFNOSUPPORT) || v6.error().Has(EADDRNOTAVAIL)) return {};
  return base::Fail(v6.error());
}

// `port` (0: any) free on 127.0.0.1 and on [::1] at the same moment. Tunnels listen on
// 127.0.0.1, but "localhost" usually resolves to ::1 first: a port that someone else holds
// there would take a client that was told "localhost" to them instead.
base::Result<int> ProbePort(int port) {
  if (port < 0 || port > 65535) return base::Failf("{}: invalid port", Where(AF_INET, port));
  auto v4 = ListenLoopback(AF_INET, port);
  if (!v4) return base::Fail(v4.error());
  const int bound = BoundPort(*v4);
  if (bound <= 0) return base::Fail(base::ErrnoError(Where(AF_INET, port), errno));
  if (auto v6 = FreeOnIPv6Loopback(bound); !v6) return base::Fail(v6.error());
  return bound;
}

}  // namespace

base::Result<int> FindFreePort() {
  base::Result<int> port = base::Failf("no free port");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    port = ProbePort(0);
    // Only the IPv6 half can be taken by chance; another system pick will do.
    if (port || !port.error().Has(EADDRINUSE)) return port;
  }
  return port;
}

base::Result<int> FindFreePortPreferred(int preferred) {
  if (auto port = ProbePort(preferred)) return *port;
  return FindFreePort();
}

}  // namespace tavro::sdk
