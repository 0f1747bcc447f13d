#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "sdk/deferred/loader.hpp"

int main(int argc, char** argv) {
  // As in the program: a peer that closes a pipe or socket is an error value, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // The program loads its HTTP, SQL and crypto libraries on first use. Loaded here, that
  // one-time cost never counts against the short deadlines some tests set; the package
  // tests check the program itself.
  if (auto loaded = tavro::sdk::deferred::Load(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().Message().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
