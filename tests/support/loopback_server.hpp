#pragma once

// A threaded TCP server on 127.0.0.1 for test fixtures: one thread accepts, one thread
// per connection runs the handler. Stopping wakes every thread (handlers watch
// `stop_fd` in their polls) and joins them.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback_tcp.hpp"

namespace tavro::testing {

class LoopbackServer {
 public:
  // handler(connection, stop_fd): stop_fd becomes readable when the server stops.
  using Handler = std::function<void(Socket, int)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  void Stop();

 private:
  void AcceptLoop();

  Handler handler_;
  Socket listener_;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// Copies bytes both ways between `a` and `b` until both directions ended or `stop_fd`
// becomes readable. An end of input on one side is passed on as a half close.
void Relay(int a, int b, int stop_fd);

// A server that sends back whatever it receives.
class TcpEchoServer {
 public:
  TcpEchoServer();
  int port() const { return server_.port(); }

 private:
  LoopbackServer server_;
};

}  // namespace tavro::testing
