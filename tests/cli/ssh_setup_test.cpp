// Sandbox numbering, the per-VM SSH configuration and the values it refuses.

#include "cli/utils/ssh_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "ssh_home_fixture.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using SSHSetupTest = SSHHomeTest;

// The next number is one above the highest N among ssh_N.conf names in ~/.tavro, and other names
// never count. Case two: ssh_3.conf gives 3, while ssh_x.conf, ssh_9_key and ssh_9_key.pub are
// ignored, so the answer is 4. Case three: ssh_10.conf and ssh_2.conf give 10, and
// ssh_11.conf.lock is not a .conf name, so the answer is 11. With no matching file the answer is
// 1.
TEST_F(SSHSetupTest, NumbersFollowTheConfigurationFiles) {
  struct Case {
    std::vector<std::string> files;
    int next;
  };
  const std::vector<Case> cases = {
      {{}, 1},
      {{"ssh_3.conf", "ssh_x.conf", "ssh_9_key", "ssh_9_key.pub"}, 4},
      {{"ssh_10.conf", "ssh_2.conf", "ssh_11.conf.lock", "debug.log"}, 11},
  };
  // Checked before the loop because every loop pass creates the directory.
  EXPECT_EQ(cli::getNextSandboxNumber(), 1) << "no ~/.tavro at all";
  for (const auto& c : cases) {
    // Each case starts from an empty directory, so no file left by the case before can raise the
    // number.
    ASSERT_TRUE(base::RemoveAll(home_.Path(".tavro")).has_value());
    ASSERT_TRUE(base::MkdirAll(home_.Path(".tavro"), 0700).has_value());
    // Only the names matter, so every file is written empty.
    for (const auto& f : c.files) home_.Write(".tavro/" + f, "");
    EXPECT_EQ(cli::getNextSandboxNumber(), c.next) << ::testing::PrintToString(c.files);
  }
}

// With alias sandbox-7 and key ssh_7_key, the config, known-hosts and pass files all carry the 7.
// The whole block is compared byte for byte, so any change to its order, spacing or options shows
// here.
TEST_F(SSHSetupTest, HostBlockIsExact) {
  const std::string key = home_.Path(".tavro/ssh_7_key");
  auto path = cli::CreateTempSSHConfig("http://localhost:8080/api", "sandbox-7", 2250, "vm-abc", "tavro", key);
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, home_.Path(".tavro/ssh_7.conf"));
  // The http localhost API gives HostName localhost and a plain proxy at proxy.localhost:9000 with
  // no -E. The %h:%p after -d is left for ssh to expand.
  EXPECT_EQ(base::ReadFile(*path).value_or(""),
            "Host sandbox-7\n"
            "    HostName localhost\n"
            "    Port 2250\n"
            "    User tavro\n"
            "    IdentityFile " + key + "\n"
            "    IdentitiesOnly yes\n"
            "    StrictHostKeyChecking accept-new\n"
            "    UserKnownHostsFile " + home_.Path(".tavro/ssh_7_known_hosts") + "\n"
            "    ConnectTimeout 10\n"
            "    ProxyCommand " + proxytunnel_ + " -p proxy.localhost:9000 -F " +
            home_.Path(".tavro/ssh_7.proxyauth") + " -d %h:%p\n"
            "    ServerAliveInterval 30\n"
            "    ServerAliveCountMax 3\n"
            "    TCPKeepAlive yes\n");
  // Mode 0600 is filtered through the current umask, so the check holds whatever umask the test
  // runs under.
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~base::CurrentUmask());
  // The proxy login is in the pass file the command names, for its owner's eyes only.
  const std::string pass_file = home_.Path(".tavro/ssh_7.proxyauth");
  // The proxy user is the VM id joined with @22, in proxytunnel's key = value form.
  EXPECT_EQ(base::ReadFile(pass_file).value_or(""), "proxy_user = vm-abc@22\nproxy_passwd = kavimlo\n");
  ASSERT_EQ(::stat(pass_file.c_str(), &st), 0);
  // Unlike the config, the pass file is exactly 0600 under any umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The program's own rule knows the staging proxy, which speaks TLS; its certificate is
  // checked, against the CA bundle when one is set.
  path = cli::CreateTempSSHConfig("https://api.staging.tavro.dev", "sandbox-7", 2250, "vm-abc", "root", key);
  ASSERT_TRUE(path.has_value());
  EXPECT_NE(base::ReadFile(*path).value_or("").find("    ProxyCommand " + proxytunnel_ +
                                                    " -E -p proxy.staging.tavro.dev:9000 -F " + pass_file +
                                                    " -d %h:%p\n"),
            std::string::npos);
  // ScopedEnv sets the variable only until the end of this scope. The bundle path holds a space,
  // so it must appear single-quoted after -C.
  ScopedEnv bundle("TAVRO_CA_BUNDLE", "/etc/our ca.pem");
  path = cli::CreateTempSSHConfig("https://api.staging.tavro.dev", "sandbox-7", 2250, "vm-abc", "root", key);
  ASSERT_TRUE(path.has_value());
  EXPECT_NE(base::ReadFile(*path).value_or("").find(" -d %h:%p -C '/etc/our ca.pem'\n"), std::string::npos);
}

// SetupSSHConfig claims a number, makes a key pair under it and writes the config that names that
// key. On an empty home it gets 1.
TEST_F(SSHSetupTest, SetupNumbersWritesKeysAndConfiguration) {
  auto first = cli::SetupSSHConfig("http://localhost:8080/api", 2210, "vm-1", "tavro");
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->host, "sandbox-1");
  EXPECT_EQ(first->config_path, home_.Path(".tavro/ssh_1.conf"));
  EXPECT_EQ(first->private_key_path, home_.Path(".tavro/ssh_1_key"));
  // The .pub file is the returned public key plus one newline, and its comment field names the
  // host alias.
  EXPECT_EQ(base::ReadFile(first->private_key_path + ".pub").value_or(""), first->public_key + "\n");
  EXPECT_TRUE(first->public_key.ends_with(" tavro-sandbox-1"));
  EXPECT_NE(base::ReadFile(first->config_path).value_or("").find("    IdentityFile " + first->private_key_path + "\n"),
            std::string::npos);

  // The second call sees the first call's files and takes 2, with a fresh key pair.
  auto second = cli::SetupSSHConfig("http://localhost:8080/api", 2211, "vm-2", "root");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->host, "sandbox-2");
  EXPECT_NE(first->public_key, second->public_key);
}

// Two launches at once took the same sandbox-N in 4 of 5 tries, and one VM's private key
// was overwritten by the other's.
TEST_F(SSHSetupTest, ConcurrentSetupsGetDistinctNumbersAndKeepTheirKeys) {
  constexpr int kSetups = 6;
  // Each slot is optional, so a thread that never stored its result shows as "not run" instead of
  // as a failed setup.
  std::vector<std::optional<base::Result<cli::SSHSetup>>> results(kSetups);
  // Each thread counts itself off and then spins until all six have, so the setups overlap as much
  // as possible.
  std::atomic<int> waiting{kSetups};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSetups; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();  // all start together
      results[i] = cli::SetupSSHConfig("http://localhost:8080/api", 2200 + i, "vm-" + std::to_string(i), "tavro");
    });
  }
  // All threads are joined before any result is read. Each thread writes only its own index.
  for (auto& t : threads) t.join();
  std::set<std::string> hosts;
  for (const auto& r : results) {
    ASSERT_TRUE(r && r->has_value()) << (r ? r->error().Message() : "not run");
    const cli::SSHSetup& setup = **r;
    hosts.insert(setup.host);
    // The key on disk is still the one whose public half this setup handed out.
    // (PATH holds only the stand-in proxytunnel here.)
    auto derived = base::Run({.args = {"/usr/bin/ssh-keygen", "-y", "-f", setup.private_key_path},
                              .capture = base::Capture::kStdoutOnly});
    ASSERT_TRUE(derived && derived->status.Success()) << setup.private_key_path;
    // Only the key type and the base64 body are compared, since the comment field may differ
    // between the two.
    EXPECT_TRUE(setup.public_key.starts_with(base::Fields(derived->output).at(0) + " " +
                                             base::Fields(derived->output).at(1)))
        << setup.host;
  }
  // Six distinct aliases means no two setups shared a number.
  EXPECT_EQ(hosts.size(), static_cast<std::size_t>(kSetups));
}

// ssh_1.conf alone would give 2, but a number whose ssh_N_key file already exists is skipped, so
// the claim gives 3. The existing key file is left as it was.
TEST_F(SSHSetupTest, ANumberWhoseKeyFileExistsIsPassedOver) {
  home_.Write(".tavro/ssh_1.conf", "");
  home_.Write(".tavro/ssh_2_key", "a claim, or a leftover");
  auto number = cli::ClaimSandboxNumber();
  ASSERT_TRUE(number.has_value()) << number.error().Message();
  EXPECT_EQ(*number, 3);
  EXPECT_EQ(base::ReadFile(home_.Path(".tavro/ssh_2_key")).value_or(""), "a claim, or a leftover");
  // The claim of 3 must leave a file behind, or this call would return 3 again.
  EXPECT_EQ(cli::ClaimSandboxNumber().value_or(0), 4);  // 3 is claimed now
}

// A user name with spaces fails only after a number has been claimed. The loop checks that every
// file of number 1 is gone again.
TEST_F(SSHSetupTest, SetupFailureLeavesNoFilesOfTheNumber) {
  auto setup = cli::SetupSSHConfig("http://localhost:8080/api", 2210, "vm-1", "not a user");
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup.error().Message(),
            "failed to create temp SSH config: user name \"not a user\" cannot be written into an SSH "
            "configuration: only letters, digits, '.', '_' and '-' are allowed");
  // Nothing would ever remove them: the VM they were for is being given up.
  for (const char* name : {".tavro/ssh_1_key", ".tavro/ssh_1_key.pub", ".tavro/ssh_1.conf", ".tavro/ssh_1.proxyauth"}) {
    EXPECT_FALSE(base::Exists(home_.Path(name))) << name;
  }
}

// Each case injects a character that could end the line or add a directive. No case may create
// ~/.tavro, which shows that the values are checked before anything is written.
TEST_F(SSHSetupTest, ValuesThatWouldChangeTheLineAreRefused) {
  const std::string key = home_.Path(".tavro/ssh_1_key");
  struct Case {
    std::string host;
    int port;
    std::string id;
    std::string user;
    std::string key;
    std::string error;
  };
  // Cases: a slash or a space and * in the alias, a newline or a space in the proxy user, a
  // newline in the key path, and port 0.
  const std::vector<Case> cases = {
      {"sandbox-1/../../evil", 2201, "vm", "tavro", key,
       "host alias \"sandbox-1/../../evil\" cannot be written into an SSH configuration: only letters, digits, '.', "
       "'_' and '-' are allowed"},
      {"sandbox-1 *", 2201, "vm", "tavro", key,
       "host alias \"sandbox-1 *\" cannot be written into an SSH configuration: only letters, digits, '.', '_' and "
       "'-' are allowed"},
      {"sandbox-1", 2201, "vm\nProxyCommand evil", "tavro", key,
       "proxy user cannot be written into a proxytunnel pass file: it contains white space or a control character"},
      {"sandbox-1", 2201, "vm 1", "tavro", key,
       "proxy user cannot be written into a proxytunnel pass file: it contains white space or a control character"},
      {"sandbox-1", 2201, "vm", "tavro", key + "\nMatch all",
       "private key path cannot be written into an SSH configuration: it contains a line break"},
      {"sandbox-1", 0, "vm", "tavro", key, "invalid SSH port 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto path = cli::CreateTempSSHConfig("http://localhost:8080/api", c.host, c.port, c.id, c.user, c.key);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().Message(), c.error);
  }
  EXPECT_FALSE(base::Exists(home_.Path(".tavro"))) << "nothing written";

  // A proxytunnel found in a directory whose name holds a line break.
  const std::string odd = home_.Write("odd\ndir/proxytunnel", "#!/bin/sh\n", 0755);
  ScopedEnv path_env("PATH", base::DirName(odd));
  auto path = cli::CreateTempSSHConfig("http://localhost:8080/api", "sandbox-1", 2201, "vm", "tavro", key);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().Message(), "proxytunnel path cannot be written into an SSH configuration: it contains a line break");
}

// The path is single-quoted for the shell, with its apostrophe written as '\''. Every % in a path
// is doubled, because ssh expands % tokens in ProxyCommand. The closing %h:%p stays single so ssh
// does expand it. The false flag, as with the http URL, leaves out -E.
TEST_F(SSHSetupTest, ValuesAreQuotedForSSHAndTheShell) {
  auto command =
      cli::BuildProxyCommand("/opt/my tools/it's/pt%1", {"proxy.localhost:9000", false}, "/home/a b/%h/ssh_1.proxyauth");
  ASSERT_TRUE(command.has_value()) << command.error().Message();
  EXPECT_EQ(*command,
            "'/opt/my tools/it'\\''s/pt%%1' -p proxy.localhost:9000 -F '/home/a b/%%h/ssh_1.proxyauth' -d %h:%p");

  // Fields: alias, port, user, key path, known-hosts path and proxy command.
  auto block = cli::RenderSSHHostBlock(
      {"sandbox-1", 2201, "tavro", "/home/a b/\"q\"\\k%1", "/home/a b/kh#1", *command});
  ASSERT_TRUE(block.has_value()) << block.error().Message();
  EXPECT_NE(block->find("\n    IdentityFile \"/home/a b/\\\"q\\\"\\\\k%%1\"\n"), std::string::npos) << *block;
  EXPECT_NE(block->find("\n    UserKnownHostsFile \"/home/a b/kh#1\"\n"), std::string::npos) << *block;
}

}  // namespace
}  // namespace tavro::testing
