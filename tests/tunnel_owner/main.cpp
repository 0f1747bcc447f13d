// Plays the program for the tunnel tests: starts one tunnel the way a screen's command
// does, from a worker thread that ends right after, prints the listener's process id and
// waits to be killed.
//
//   tavro_tunnel_owner <proxytunnel> <proxy host:port> <public id> <remote port> <local port>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/utils/proxytunnel.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PROXYTUNNEL PROXY PUBLIC_ID REMOTE_PORT LOCAL_PORT\n", argv[0]);
    return 2;
  }
  const tavro::sdk::TunnelSpec spec{argv[1], {argv[2], false}, argv[3], std::atoi(argv[4]), std::atoi(argv[5])};
  tavro::base::Result<std::shared_ptr<tavro::base::Process>> tunnel = tavro::base::Fail(tavro::base::Error("not started"));
  std::thread worker([&] { tunnel = tavro::sdk::StartProxytunnel(spec); });
  worker.join();
  if (!tunnel) {
    std::fprintf(stderr, "%s\n", tunnel.error().Message().c_str());
    return 1;
  }
  std::printf("%d\n", static_cast<int>((*tunnel)->Pid()));
  std::fflush(stdout);
  while (true) ::pause();
}
