#pragma once

// A stand-in for the platform's CONNECT proxy on 127.0.0.1. It accepts a tunnel only with
// the Basic credentials "<public id>@<VM port>:<password>" and forwards it to
// 127.0.0.1:<VM port>, or to the local port mapped to that VM port.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace tavro::testing {

class ConnectProxy {
 public:
  struct Request {
    std::string target;  // the CONNECT target as sent
    std::string user;    // the proxy user name, "" without credentials
    int status = 0;      // what the proxy answered
  };

  ConnectProxy(std::string public_id, std::string password);

  int port() const { return server_->port(); }
  // "127.0.0.1:<port>", the proxy address for the settings.
  std::string Address() const;
  // Connections for `vm_port` go to 127.0.0.1:`local_port`.
  void MapPort(int vm_port, int local_port);
  std::vector<Request> Requests() const;

 private:
  void Handle(Socket client, int stop_fd);

  std::string public_id_;
  std::string password_;
  mutable std::mutex mu_;
  std::map<int, int> port_map_;
  std::vector<Request> requests_;
  // Last member: stopped and joined first, while the state above still exists.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace tavro::testing
