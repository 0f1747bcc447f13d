#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // As in the program: a peer that closes a pipe or socket is an error value, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
