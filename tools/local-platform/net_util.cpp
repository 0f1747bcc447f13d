/*
 * Small loopback TCP helpers: finding a free port, connecting with a timeout, waiting for a server
 * to listen, and splitting "host:port" text. WaitListening repeats ConnectLoopback until it
 * connects, the deadline passes or the server is reported dead.
 */
#include "local-platform/net_util.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace tavro::local_platform {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Binding to port 0 lets the kernel pick the port; getsockname reads it back before the socket is
// closed.
base::Result<int> FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::ErrnoError("socket", errno));
  sockaddr_in addr = Loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError("bind 127.0.0.1:0", err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return static_cast<int>(ntohs(addr.sin_port));
}

base::Result<int> ConnectLoopback(int port, std::chrono::milliseconds timeout) {
  // The socket is non-blocking so the connect can be bounded by poll instead of the kernel's own
  // timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(base::ErrnoError("socket", errno));
  sockaddr_in addr = Loopback(port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    } else {
      // A poll failure keeps poll's errno; only a plain timeout becomes ETIMEDOUT.
      if (ready == 0) errno = ETIMEDOUT;
      rc = -1;
    }
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError(fmt::format("connect 127.0.0.1:{}", port), err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

base::Result<void> WaitListening(int port, std::chrono::milliseconds timeout, const std::function<bool()>& alive) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  base::Error last("not tried");
  while (true) {
    auto fd = ConnectLoopback(port, std::chrono::milliseconds(200));
    if (fd) {
      ::close(*fd);
      return {};
    }
    last = fd.error();
    // alive is asked only after a failed try and before the deadline check, so at least one try is
    // made even with a zero timeout; each round costs up to 200 ms of connecting plus 15 ms of
    // sleep.
    if (alive && !alive()) return base::Failf("the server ended before it listened on port {}", port);
    if (std::chrono::steady_clock::now() >= until) {
      return base::FailWrapped(last, "nothing listens on port {}: {}", port, last);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

bool SplitHostPort(std::string_view text, std::string& host, int& port) {
  // The last colon splits, so "[::1]:22" gives host "[::1]" with its brackets and port 22; ":22"
  // is refused for having no host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  long long p = 0;
  if (!base::ParseInt(text.substr(colon + 1), p) || p < 1 || p > 65535) return false;
  host = std::string(text.substr(0, colon));
  port = static_cast<int>(p);
  return true;
}

}  // namespace tavro::local_platform
