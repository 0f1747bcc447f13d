// tavro-local-platform: the platform's API, the Hub and the CONNECT proxy on loopback.

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "local-platform/options.hpp"
#include "local-platform/platform.hpp"

int main(int argc, char** argv) {
  using namespace tavro::local_platform;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = ParseCommandLine(args);
  if (!cl) {
    fmt::print(stderr, "tavro-local-platform: {}\n\n{}", cl.error().Message(), UsageText());
    return 2;
  }
  if (cl->help) {
    fmt::print("{}", UsageText());
    return 0;
  }

  // Signals are taken by this thread alone (sigwait below); every thread started from
  // here on inherits the mask, and child processes start with a clean one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto platform = Platform::Start(cl->platform);
  if (!platform) {
    fmt::print(stderr, "tavro-local-platform: {}\n", platform.error().Message());
    return 1;
  }
  fmt::print("{}", (*platform)->Banner());
  std::fflush(stdout);

  if (cl->exit_on_stdin_eof) {
    std::thread([] {
      char buf[256];
      while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }

  int sig = 0;
  sigwait(&stop_signals, &sig);
  fmt::print("\nStopping (signal {})...\n", sig);
  std::fflush(stdout);
  (*platform)->Shutdown();
  platform->reset();
  fmt::print("Stopped.\n");
  return 0;
}
