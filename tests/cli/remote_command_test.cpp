// Commands on the VM over ssh: batch mode and the shared connection on our own command
// line, and a deadline.

#include "cli/workflows/remote_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.hpp"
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
  TempDir home_;
  ScopedEnv path_{"PATH", bin_.path() + ":" + std::getenv("PATH")};
  ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(RemoteCommandTest, SshNeverAsksOnTheTerminalAndSharesOneConnectionPerVM) {
  const std::string config = home_.Path(".tavro/ssh_1.conf");
  auto r = RunOnVM(config, "sandbox-1", "echo ran");
  ASSERT_TRUE(r) << r.error().Message();
  const auto socket = SSHControlPath(config, "sandbox-1");
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->starts_with(home_.Path(".tavro/cm-"))) << *socket;
  EXPECT_EQ(base::Split(r->output, "\n"),
            (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ControlPath=" + *socket, "-o", "ControlMaster=auto",
                                      "-o", "ControlPersist=300", "-F", config, "--", "sandbox-1", "echo ran", "ran",
                                      ""}));
  // The configuration the user's own ssh reads is not touched.
  EXPECT_FALSE(base::Exists(config));

  // One socket per VM: another host or another configuration is another connection.
  EXPECT_NE(SSHControlPath(config, "sandbox-2"), socket);
  EXPECT_NE(SSHControlPath(home_.Path(".tavro/ssh_2.conf"), "sandbox-1"), socket);
}

TEST_F(RemoteCommandTest, AHomeTooLongForASocketPathStillRunsTheCommand) {
  const std::string home = home_.Path(std::string(90, 'h'));
  ScopedEnv long_home("HOME", home);
  EXPECT_FALSE(SSHControlPath("config", "sandbox-1"));
  auto r = RunOnVM("config", "sandbox-1", "echo ran");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(base::Split(r->output, "\n"),
            (std::vector<std::string>{"-o", "BatchMode=yes", "-F", "config", "--", "sandbox-1", "echo ran", "ran", ""}));
}

TEST_F(RemoteCommandTest, EndingTheMasterAsksSshOnlyWhenThereIsOneAndLeavesNoSocket) {
  const std::string config = home_.Path(".tavro/ssh_1.conf");
  const std::string marker = home_.Path("ssh-ran");
  // An ssh that notes its arguments and, as a master told to exit does, removes the socket.
  bin_.Write("ssh",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + marker +
                 "\n[ \"${SSH_EXIT:-0}\" = 0 ] || exit \"$SSH_EXIT\"\n"
                 "for a; do case \"$a\" in ControlPath=*) rm -f \"${a#ControlPath=}\";; esac; done\n",
             0755);
  // No socket: nothing to end, ssh is not even asked.
  EXPECT_TRUE(EndSSHMaster(config, "sandbox-1"));
  EXPECT_FALSE(base::Exists(marker));

  const std::string socket = *SSHControlPath(config, "sandbox-1");
  ASSERT_TRUE(base::MkdirAll(home_.Path(".tavro"), 0700));
  ASSERT_TRUE(base::WriteFile(socket, "", 0600));
  EXPECT_TRUE(EndSSHMaster(config, "sandbox-1"));
  EXPECT_EQ(base::Split(base::ReadFile(marker).value_or(""), "\n"),
            (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ControlPath=" + socket, "-F", config, "-O", "exit",
                                      "--", "sandbox-1", ""}));
  EXPECT_FALSE(base::Exists(socket));

  // A master that died left its socket: it goes, and the error says why.
  ASSERT_TRUE(base::WriteFile(socket, "", 0600));
  ScopedEnv failing("SSH_EXIT", "255");
  auto ended = EndSSHMaster(config, "sandbox-1");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Message().starts_with("ssh -O exit: exit status 255")) << ended.error().Message();
  EXPECT_FALSE(base::Exists(socket));
}

TEST_F(RemoteCommandTest, AStuckCommandEndsAtItsDeadline) {
  auto r = RunOnVM("config", "sandbox-1", "sleep 1000", std::nullopt, 300ms);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status.Text(), "timed out after 300ms and was killed");
}

}  // namespace
}  // namespace tavro::cli
