#include "sdk/utils/network.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::sdk {
namespace {

// "localhost" as the resolver gives it, an IPv4 address first: the tunnels listen on
// 127.0.0.1, so that is the family whose ports we must test.
base::Result<sockaddr_storage> ResolveLocalhost(int port, socklen_t& len) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo("localhost", service.c_str(), &hints, &found);
  if (rc != 0) {
    return base::Failf("lookup localhost: {}", rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  }
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  sockaddr_storage addr{};
  std::memcpy(&addr, pick->ai_addr, pick->ai_addrlen);
  len = pick->ai_addrlen;
  ::freeaddrinfo(found);
  return addr;
}

// Binds and listens on localhost:`port`, returns the port the system gave, and closes.
base::Result<int> ProbePort(int port) {
  if (port < 0 || port > 65535) return base::Failf("listen tcp localhost:{}: invalid port", port);
  socklen_t len = 0;
  auto addr = ResolveLocalhost(port, len);
  if (!addr) return base::Fail(addr.error());
  const int fd = ::socket(addr->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::ErrnoError("socket", errno));
  // The same reuse rule as the tunnel's listener, so a port we call free is one it can bind.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const std::string where = fmt::format("listen tcp localhost:{}", port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), len) != 0 || ::listen(fd, 1) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError(where, err));
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError(where, err));
  }
  ::close(fd);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

}  // namespace

base::Result<int> FindFreePort() { return ProbePort(0); }

base::Result<int> FindFreePortPreferred(int preferred) {
  if (auto port = ProbePort(preferred)) return *port;
  return FindFreePort();
}

}  // namespace tavro::sdk
