#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
  // A peer that closes a pipe or socket is reported as an error value, never a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tavro::cli::Dispatch(args);
  std::fflush(stdout);
  return status;
}
