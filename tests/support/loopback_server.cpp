#include "support/loopback_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tavro::testing {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ListenLoopback(0, port_);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  Stop();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Never read: the pipe stays readable, so every poll that watches it wakes.
  (void)!::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  listener_ = Socket();
}

void LoopbackServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    Socket conn(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) continue;
    std::lock_guard lock(mu_);
    if (stopped_) return;
    workers_.emplace_back([this, c = std::move(conn)]() mutable { handler_(std::move(c), stop_pipe_[0]); });
  }
}

void Relay(int a, int b, int stop_fd) {
  bool a_open = true;  // a still sends to b
  bool b_open = true;  // b still sends to a
  char buf[16384];
  while (a_open || b_open) {
    pollfd fds[3] = {{a_open ? a : -1, POLLIN, 0}, {b_open ? b : -1, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n > 0 && SendAll(to, {buf, static_cast<std::size_t>(n)})) continue;
      if (n < 0 && errno == EINTR) continue;
      ::shutdown(to, SHUT_WR);
      (i == 0 ? a_open : b_open) = false;
    }
  }
}

TcpEchoServer::TcpEchoServer()
    : server_([](Socket conn, int stop_fd) {
        char buf[4096];
        while (true) {
          pollfd fds[2] = {{conn.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
          if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
          if (fds[1].revents != 0) return;
          if (fds[0].revents == 0) continue;
          const ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
          if (n <= 0 || !SendAll(conn.fd(), {buf, static_cast<std::size_t>(n)})) return;
        }
      }) {}

}  // namespace tavro::testing
