// Commands on the VM over ssh: batch mode on our own command line, and a deadline.

#include "cli/workflows/remote_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/strings.hpp"
#include "support/temp_env.hpp"

namespace tavro::cli {
namespace {

using namespace std::chrono_literals;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

class RemoteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ssh that prints its arguments one per line, then does what the command says.
    bin_.Write("ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\"\nfor last; do :; done\nexec sh -c \"$last\"\n", 0755);
  }
  TempDir bin_;
  ScopedEnv path_{"PATH", bin_.path() + ":" + std::getenv("PATH")};
};

TEST_F(RemoteCommandTest, SshNeverAsksOnTheTerminalAndTheUsersConfigurationStaysAsItIs) {
  auto r = RunOnVM("/home/u/.tavro/ssh_1_config", "sandbox-1", "echo ran");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(base::Split(r->output, "\n"),
            (std::vector<std::string>{"-o", "BatchMode=yes", "-F", "/home/u/.tavro/ssh_1_config", "--", "sandbox-1",
                                      "echo ran", "ran", ""}));
}

TEST_F(RemoteCommandTest, AStuckCommandEndsAtItsDeadline) {
  auto r = RunOnVM("config", "sandbox-1", "sleep 1000", std::nullopt, 300ms);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status.Text(), "timed out after 300ms and was killed");
}

}  // namespace
}  // namespace tavro::cli
