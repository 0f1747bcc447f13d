#pragma once

// Small blocking TCP helpers on 127.0.0.1 for fixtures and tests.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::testing {

// A socket descriptor closed when the value goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// Listens on 127.0.0.1:`port` (0: any free port); the bound port goes to `bound_port`.
// Throws on failure.
Socket ListenLoopback(int port, int& bound_port);

// Listens on [::1]:`port` (0: any free port), as another program of this machine could;
// an invalid socket when that cannot be done (the port is taken, or there is no IPv6).
Socket ListenIPv6Loopback(int port, int& bound_port);

// Connects to 127.0.0.1:`port`; an invalid socket when refused.
Socket ConnectLoopback(int port);

// Writes all of `data`; false on error.
bool SendAll(int fd, std::string_view data);

// Reads until `want` bytes arrived, the peer closed, or `timeout` passed.
std::string ReceiveUpTo(int fd, std::size_t want, std::chrono::milliseconds timeout);

// True when something accepts connections on 127.0.0.1:`port` within `timeout`.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// Whether anything listens on `port` on an address other than 127.0.0.1 (IPv4 and IPv6).
bool ListensBeyondLoopback(int port);

}  // namespace tavro::testing
