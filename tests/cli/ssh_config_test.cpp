// Host blocks in ~/.ssh/config and in the per-VM configuration: exact results, atomic
// replacement, modes, symbolic links, and the lock between concurrent editors.

#include "cli/utils/ssh_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "base/files.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

const std::string kBlock1 =
    "Host sandbox-1\n"
    "    HostName localhost\n"
    "    Port 2201\n"
    "    User tavro\n";
const std::string kBlock2 =
    "Host sandbox-2\n"
    "    HostName localhost\n"
    "    User tavro\n";
const std::string kBlock3 =
    "Host sandbox-3\n"
    "    User tavro\n";
const std::string kBlock12 =
    "Host sandbox-12\n"
    "    User tavro\n";
const std::string kWork =
    "Host work\n"
    "    HostName work.example.com\n"
    "    User me\n";

enum class Op { kCleanup, kAdd, kAddTwice, kUser, kPassword, kPasswordTwice };

struct EditCase {
  std::string name;
  std::optional<std::string> before;  // nullopt: no file
  Op op;
  std::string host;
  std::string arg;                   // block to add, user name or password
  std::optional<std::string> after;  // nullopt: still no file
  std::string error = {};            // expected error text, "" for none
};

class SSHConfigEditTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(SSHConfigEditTest, OperationsGiveExactText) {
  const std::vector<EditCase> cases = {
      // Removing blocks from ~/.ssh/config.
      {"remove the middle block", kBlock1 + "\n" + kBlock2 + "\n" + kBlock3, Op::kCleanup, "sandbox-2", "",
       kBlock1 + "\n" + kBlock3},
      {"remove a prefix alias only", kBlock1 + "\n" + kBlock12, Op::kCleanup, "sandbox-1", "", kBlock12},
      {"remove the longer alias only", kBlock1 + "\n" + kBlock12, Op::kCleanup, "sandbox-12", "", kBlock1},
      {"remove the only block", kBlock1, Op::kCleanup, "sandbox-1", "", ""},
      {"indented Host line of the target", "  " + kBlock1 + kWork, Op::kCleanup, "sandbox-1", "", kWork},
      {"an indented user block after ours stays", kBlock1 + "  Host laptop\n    User me\n", Op::kCleanup,
       "sandbox-1", "", "  Host laptop\n    User me\n"},
      {"a Match section after ours stays", kBlock1 + "Match host *.corp\n    User me\n", Op::kCleanup,
       "sandbox-1", "", "Match host *.corp\n    User me\n"},
      {"comments and blank lines inside the block go with it",
       kWork + "\nHost sandbox-1\n    # Password: x\n\n    User root\n\n\n", Op::kCleanup, "sandbox-1", "",
       kWork},
      {"host not present: file normalised", kWork + "\n\n\n", Op::kCleanup, "sandbox-1", "", kWork},
      {"no file: nothing created", std::nullopt, Op::kCleanup, "sandbox-1", "", std::nullopt},
      // Adding blocks to ~/.ssh/config.
      {"add to a missing file", std::nullopt, Op::kAdd, "sandbox-1", kBlock1, kBlock1},
      {"add after a single newline", kWork, Op::kAdd, "sandbox-1", kBlock1, kWork + "\n" + kBlock1},
      {"add without a final newline", "Host work\n    User me", Op::kAdd, "sandbox-1", kBlock1,
       "Host work\n    User me\n\n" + kBlock1},
      {"add after a blank line", kWork + "\n", Op::kAdd, "sandbox-1", kBlock1, kWork + "\n" + kBlock1},
      {"add twice", kWork, Op::kAddTwice, "sandbox-1", kBlock1, kWork + "\n" + kBlock1},
      {"add when only a longer alias is present", kBlock12, Op::kAdd, "sandbox-1", kBlock1,
       kBlock12 + "\n" + kBlock1},
      {"add when present (indented)", "  Host sandbox-1\n", Op::kAdd, "sandbox-1", kBlock1, "  Host sandbox-1\n"},
      // Changing the user of a block.
      {"user of the target block only", kBlock1 + "\n" + kBlock2, Op::kUser, "sandbox-2", "root",
       kBlock1 + "\nHost sandbox-2\n    HostName localhost\n    User root\n"},
      {"user line re-indented", "Host sandbox-1\n\tUser tavro\nHost b\n  User tavro", Op::kUser, "sandbox-1", "root",
       "Host sandbox-1\n    User root\nHost b\n  User tavro"},
      {"no user line: none added", kBlock3 + "Host sandbox-4\n    Port 1\n", Op::kUser, "sandbox-4", "root",
       kBlock3 + "Host sandbox-4\n    Port 1\n"},
      {"user of an absent host", kBlock1, Op::kUser, "sandbox-3", "root", kBlock1,
       "host sandbox-3 not found in SSH config"},
      {"user of a prefix of the present alias", kBlock12, Op::kUser, "sandbox-1", "root", kBlock12,
       "host sandbox-1 not found in SSH config"},
      {"user in an empty file", "", Op::kUser, "sandbox-1", "root", "", "SSH config is empty"},
      {"user that would add a line", kBlock1, Op::kUser, "sandbox-1", "root\n    ProxyCommand evil", kBlock1,
       "user name \"root\\n    ProxyCommand evil\" cannot be written into an SSH configuration: only letters, "
       "digits, '.', '_' and '-' are allowed"},
      // The password comment.
      {"password comment", kBlock1 + "\n" + kBlock2, Op::kPassword, "sandbox-1", "s3cret",
       "Host sandbox-1\n    # Password: s3cret\n    HostName localhost\n    Port 2201\n    User tavro\n\n" + kBlock2},
      {"password comment applied twice", kBlock1, Op::kPasswordTwice, "sandbox-1", "s3cret",
       "Host sandbox-1\n    # Password: s3cret\n    HostName localhost\n    Port 2201\n    User tavro\n"},
      {"old comment replaced, other blocks untouched",
       "Host a\n  # Password: keep\nHost sandbox-1\n    User tavro\n    # Password: old\n", Op::kPassword,
       "sandbox-1", "new", "Host a\n  # Password: keep\nHost sandbox-1\n    # Password: new\n    User tavro\n"},
      {"password with a line break", kBlock1, Op::kPassword, "sandbox-1", "x\nProxyCommand evil", kBlock1,
       "password cannot be written into an SSH configuration: it contains a line break"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(home_.Path(".ssh")).has_value());
    ASSERT_TRUE(base::RemoveAll(home_.Path(".tavro")).has_value());
    const bool user_config = c.op == Op::kCleanup || c.op == Op::kAdd || c.op == Op::kAddTwice;
    const std::string path = user_config ? home_.Path(".ssh/config") : home_.Path(".tavro/ssh_1.conf");
    if (c.before) home_.Write(user_config ? ".ssh/config" : ".tavro/ssh_1.conf", *c.before, 0600);

    base::Result<void> result;
    switch (c.op) {
      case Op::kCleanup:
        result = cli::CleanupSSHConfig(c.host);
        break;
      case Op::kAdd:
      case Op::kAddTwice: {
        auto added = cli::AddSSHHostToConfig(c.host, c.arg);
        if (added && c.op == Op::kAddTwice) {
          EXPECT_TRUE(*added);
          added = cli::AddSSHHostToConfig(c.host, c.arg);
          ASSERT_TRUE(added.has_value());
          EXPECT_FALSE(*added);
        }
        if (!added) result = base::Fail(added.error());
        break;
      }
      case Op::kUser:
        result = cli::UpdateSSHConfigFileUser(path, c.host, c.arg);
        break;
      case Op::kPassword:
      case Op::kPasswordTwice:
        result = cli::UpdateSSHConfigFilePassword(path, c.host, c.arg);
        if (result && c.op == Op::kPasswordTwice) result = cli::UpdateSSHConfigFilePassword(path, c.host, c.arg);
        break;
    }

    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().Message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Message(), c.error);
    }
    if (c.after) {
      EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), *c.after);
    } else {
      EXPECT_FALSE(base::Exists(path));
      EXPECT_FALSE(base::Exists(home_.Path(".ssh"))) << "nothing may be created";
    }
  }
}

TEST_F(SSHConfigEditTest, ReadErrorsOfTheUpdates) {
  auto missing = cli::UpdateSSHConfigFileUser(home_.Path(".tavro/ssh_9.conf"), "sandbox-9", "root");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("failed to read SSH config: ")) << missing.error().Message();
  EXPECT_TRUE(missing.error().Has(ENOENT));
  EXPECT_FALSE(base::Exists(home_.Path(".tavro"))) << "no lock file without a configuration";
}

TEST_F(SSHConfigEditTest, PureOperations) {
  EXPECT_TRUE(cli::HostExistsInConfig("sandbox-1", "Host a\n   Host sandbox-1  \n"));
  EXPECT_FALSE(cli::HostExistsInConfig("sandbox-1", "Host sandbox-12\n# Host sandbox-1 was here\n"));
  EXPECT_EQ(cli::RemoveSSHHostFromConfig("sandbox-1", kBlock1 + "\n\n"), "");
  EXPECT_EQ(cli::RemoveSSHHostFromConfig("x", "a\n\n"), "a");
}

TEST_F(SSHConfigEditTest, ReadAndWriteOfTheUserConfiguration) {
  auto empty = cli::ReadSSHConfig();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  ASSERT_TRUE(cli::WriteSSHConfig("Host a").has_value());
  EXPECT_EQ(cli::ReadSSHConfig().value_or(""), "Host a\n");
  struct stat st {};
  ASSERT_EQ(::stat(home_.Path(".ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700 & ~base::CurrentUmask());
  ASSERT_EQ(::stat(home_.Path(".ssh/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~base::CurrentUmask());

  // An existing file keeps its mode; an empty content gives an empty file.
  ::chmod(home_.Path(".ssh/config").c_str(), 0640);
  ASSERT_TRUE(cli::WriteSSHConfig("").has_value());
  EXPECT_EQ(cli::ReadSSHConfig().value_or("x"), "");
  ASSERT_EQ(::stat(home_.Path(".ssh/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SSHConfigEditTest, SymlinkedConfigurationIsWrittenThrough) {
  const std::string target = home_.Write("dotfiles/ssh_config", kWork, 0644);
  ASSERT_TRUE(base::MkdirAll(home_.Path(".ssh"), 0700).has_value());
  ASSERT_EQ(::symlink("../dotfiles/ssh_config", home_.Path(".ssh/config").c_str()), 0);

  auto added = cli::AddSSHHostToConfig("sandbox-1", kBlock1);
  ASSERT_TRUE(added.has_value()) << added.error().Message();
  struct stat st {};
  ASSERT_EQ(::lstat(home_.Path(".ssh/config").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(base::ReadFile(target).value_or(""), kWork + "\n" + kBlock1);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(cli::CleanupSSHConfig("sandbox-1").has_value());
  EXPECT_EQ(base::ReadFile(target).value_or(""), kWork);
  // Nothing but our lock file was left beside either file.
  EXPECT_EQ(::access(home_.Path(".ssh/config.lock").c_str(), F_OK), 0);
  auto entries = base::Run({.args = {"ls", "-A", home_.Path("dotfiles"), home_.Path(".ssh")}});
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->output, home_.Path(".ssh") + ":\nconfig\nconfig.lock\n\n" + home_.Path("dotfiles") +
                                 ":\nssh_config\n");
}

// A VM's block carries its root password once root access is set up. Its comment goes
// into ~/.ssh/config only when that file is private; a 0644 file, like a link to one,
// gets the block without it.
TEST_F(SSHConfigEditTest, TheRootPasswordGoesOnlyIntoAPrivateUserConfiguration) {
  const std::string with_password = "Host sandbox-1\n    # Password: tavro-root\n    User root\n";
  struct Case {
    const char* name;
    std::optional<mode_t> mode;  // of the existing ~/.ssh/config; nullopt: none yet
    bool kept;
  };
  for (const Case& c : {Case{"no file yet", std::nullopt, true}, Case{"private file", 0600, true},
                        Case{"readable by all", 0644, false}, Case{"readable by the group", 0640, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(home_.Path(".ssh")).has_value());
    if (c.mode) home_.Write(".ssh/config", kWork, static_cast<int>(*c.mode));
    ASSERT_TRUE(cli::AddSSHHostToConfig("sandbox-1", with_password).value_or(false));
    const std::string text = base::ReadFile(home_.Path(".ssh/config")).value_or("");
    EXPECT_EQ(text.find("tavro-root") != std::string::npos, c.kept) << text;
    EXPECT_EQ(text.find("Host sandbox-1\n    User root\n") != std::string::npos, !c.kept) << text;
    EXPECT_EQ(FileMode(home_.Path(".ssh/config")), c.mode ? *c.mode : (0600 & ~base::CurrentUmask()));
  }
}

TEST_F(SSHConfigEditTest, ConcurrentEditorsLoseNothing) {
  home_.Write(".ssh/config", kWork, 0600);
  constexpr int kThreads = 6;
  constexpr int kHostsEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kHostsEach; ++i) {
        const std::string host = fmt::format("sandbox-{}", t * 100 + i);
        auto added = cli::AddSSHHostToConfig(host, fmt::format("Host {}\n    User tavro\n", host));
        EXPECT_TRUE(added.has_value() && *added);
        // Every other one leaves again, interleaved with the others' additions.
        if (i % 2 == 1) {
          EXPECT_TRUE(cli::CleanupSSHConfig(host).has_value());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string config = cli::ReadSSHConfig().value_or("");
  EXPECT_TRUE(config.starts_with(kWork));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kHostsEach; ++i) {
      const std::string host = fmt::format("sandbox-{}", t * 100 + i);
      EXPECT_EQ(cli::HostExistsInConfig(host, config), i % 2 == 0) << host;
    }
  }
}

TEST_F(SSHConfigEditTest, RemovingATemporaryConfigurationTakesItsLockFile) {
  const std::string path = home_.Write(".tavro/ssh_4.conf", kBlock1, 0600);
  ASSERT_TRUE(cli::UpdateSSHConfigFileUser(path, "sandbox-1", "root").has_value());
  EXPECT_TRUE(base::Exists(path + ".lock"));
  ASSERT_TRUE(cli::RemoveTempSSHConfig(path).has_value());
  EXPECT_FALSE(base::Exists(path));
  EXPECT_FALSE(base::Exists(path + ".lock"));
  EXPECT_TRUE(cli::RemoveTempSSHConfig(path).error().Has(ENOENT));
}

}  // namespace
}  // namespace tavro::testing
