// A key pair and configuration written by tavro let the real ssh reach a real sshd
// through the real proxytunnel and a loopback CONNECT proxy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/utils/ssh_keys.hpp"
#include "cli/utils/ssh_setup.hpp"
#include "cli/workflows/remote_command.hpp"
#include "sdk/utils/proxytunnel.hpp"
#include "support/connect_proxy.hpp"
#include "support/eventually.hpp"
#include "support/proc_poller.hpp"
#include "support/proc_state.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

constexpr const char* kBaseURL = "http://localhost:18080/api";

base::CommandResult RunSSH(const std::string& config, const std::string& host) {
  base::Command cmd;
  // BatchMode: a refused key must fail at once instead of asking for a password.
  cmd.args = {"ssh", "-F", config, "-o", "BatchMode=yes", host, "echo", "reached-$USER"};
  cmd.capture = base::Capture::kSeparate;
  auto r = base::Run(cmd, base::Context::WithTimeout({}, std::chrono::seconds(60)));
  if (!r) throw std::runtime_error(r.error().Message());
  return *r;
}

class SSHEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK) || !base::LookPath("ssh") ||
        !(base::Exists("/usr/sbin/sshd") || base::LookPath("sshd"))) {
      GTEST_SKIP() << "needs ssh, sshd and proxytunnel";
    }
  }

  // A home (and a proxytunnel directory) whose path holds the given characters.
  void UseOddPlaces(const std::string& home_name, const std::string& bin_name) {
    home_ = root_.Path(home_name);
    ASSERT_TRUE(base::MkdirAll(home_, 0700).has_value());
    const std::string bin = root_.Path(bin_name);
    ASSERT_TRUE(base::MkdirAll(bin, 0755).has_value());
    ASSERT_EQ(::symlink(sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK)->c_str(), (bin + "/proxytunnel").c_str()), 0);
    home_env_.emplace("HOME", home_);
    const char* path = std::getenv("PATH");
    path_env_.emplace("PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }

  TempDir root_;
  std::string home_ = root_.path();
  std::optional<ScopedEnv> home_env_{std::in_place, "HOME", root_.path()};
  std::optional<ScopedEnv> path_env_;
  ScopedEnv password_env_{"TAVRO_PROXY_PASSWORD", std::nullopt};
};

TEST_F(SSHEndToEndTest, SSHReachesTheVMAndTrustsItsHostKeyOnFirstUse) {
  ConnectProxy proxy("vm-e2e-01", "kavimlo");
  ScopedEnv proxy_env("TAVRO_LOCAL_PROXY", proxy.Address());
  auto setup = cli::SetupSSHConfig(kBaseURL, 2222, "vm-e2e-01", CurrentUserName());
  ASSERT_TRUE(setup.has_value()) << setup.error().Message();

  auto sshd = std::make_unique<SshdServer>(setup->public_key);
  proxy.MapPort(22, sshd->port());
  auto r = RunSSH(setup->config_path, setup->host);
  ASSERT_EQ(r.status.code, 0) << r.error_output << "\nsshd log:\n" << sshd->Log();
  EXPECT_EQ(r.output, "reached-" + CurrentUserName() + "\n");

  // ssh went through the proxy with the VM's identifier and port 22.
  const auto requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().user, "vm-e2e-01@22");
  EXPECT_EQ(requests.back().target, "localhost:2222");

  // The VM's host key was recorded in its own known-hosts file...
  const std::string known_hosts = cli::KnownHostsPathFor(setup->private_key_path);
  const auto host_key = base::Fields(sshd->HostPublicKey());
  ASSERT_GE(host_key.size(), 2u);
  EXPECT_NE(base::ReadFile(known_hosts).value_or("").find(host_key[1]), std::string::npos);

  // ...and the same block added to ~/.ssh/config works from there too.
  auto block = base::ReadFile(setup->config_path);
  ASSERT_TRUE(block.has_value());
  ASSERT_TRUE(cli::AddSSHHostToConfig(setup->host, *block).has_value());
  r = RunSSH(cli::UserSSHConfigPath(), setup->host);
  EXPECT_EQ(r.status.code, 0) << r.error_output;

  // A different machine answering for the VM is refused.
  sshd.reset();
  SshdServer impostor(setup->public_key);
  proxy.MapPort(22, impostor.port());
  r = RunSSH(setup->config_path, setup->host);
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(r.error_output.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << r.error_output;
  EXPECT_EQ(r.output, "");
}

TEST_F(SSHEndToEndTest, PathsWithQuotesBlanksAndPercentSignsAndAnOddIdentifier) {
  UseOddPlaces("home dir \"q\" it's %h #1", "bin dir it's %p \"x\"");
  // No blank in it: the proxy pass file holds words (a blank is refused, see SSHSetupTest).
  const std::string id = "vm'7%h\"x\"";
  ConnectProxy proxy(id, "kavimlo");
  ScopedEnv proxy_env("TAVRO_LOCAL_PROXY", proxy.Address());
  auto setup = cli::SetupSSHConfig(kBaseURL, 2299, id, CurrentUserName());
  ASSERT_TRUE(setup.has_value()) << setup.error().Message();
  EXPECT_TRUE(setup->private_key_path.starts_with(home_));

  SshdServer sshd(setup->public_key);
  proxy.MapPort(22, sshd.port());
  auto r = RunSSH(setup->config_path, setup->host);
  ASSERT_EQ(r.status.code, 0) << r.error_output << "\nconfig:\n"
                              << base::ReadFile(setup->config_path).value_or("") << "\nsshd log:\n"
                              << sshd.Log();
  EXPECT_EQ(r.output, "reached-" + CurrentUserName() + "\n");
  ASSERT_FALSE(proxy.Requests().empty());
  EXPECT_EQ(proxy.Requests().back().user, id + "@22");
  EXPECT_TRUE(base::Exists(cli::KnownHostsPathFor(setup->private_key_path)));

  // The shared connection's socket lives in the same odd home.
  auto shared = cli::RunOnVM(setup->config_path, setup->host, "echo shared");
  ASSERT_TRUE(shared && shared->status.Success()) << (shared ? shared->output : shared.error().Message());
  EXPECT_TRUE(base::Exists(*cli::SSHControlPath(setup->config_path, setup->host)));
  EXPECT_TRUE(cli::EndSSHMaster(setup->config_path, setup->host));
  EXPECT_FALSE(base::Exists(*cli::SSHControlPath(setup->config_path, setup->host)));
}

// The proxy login was in the ProxyCommand, so in the arguments of proxytunnel and of the
// shell ssh starts it with, readable by every local user for as long as ssh runs.
TEST_F(SSHEndToEndTest, NoOtherUserSeesTheProxyLoginWhileSSHRuns) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to watch /proc as another user";
  const std::string id = "vm-5ecret-e2e";
  const std::string password = "ssh-pr0xy-pa55word";
  ScopedEnv password_env("TAVRO_PROXY_PASSWORD", password);
  ConnectProxy proxy(id, password);
  ScopedEnv proxy_env("TAVRO_LOCAL_PROXY", proxy.Address());
  auto setup = cli::SetupSSHConfig(kBaseURL, 2222, id, CurrentUserName());
  ASSERT_TRUE(setup.has_value()) << setup.error().Message();
  SshdServer sshd(setup->public_key);
  proxy.MapPort(22, sshd.port());

  ProcPoller poller({password, id + "@", "proxytunnel"});
  // The session, and the proxytunnel that carries it, last until ssh's input ends.
  auto ssh = base::Process::Start({.args = {"ssh", "-F", setup->config_path, "-o", "BatchMode=yes", setup->host,
                                            "cat"},
                                   .in = base::Stdio::kPipe,
                                   .out = base::Stdio::kPipe});
  ASSERT_TRUE(ssh.has_value()) << ssh.error().Message();
  const bool seen = poller.WaitSeen("proxytunnel", std::chrono::seconds(30));
  (*ssh)->CloseStdin();
  auto status = (*ssh)->Wait();
  ASSERT_TRUE(seen) << "the poller never saw the ProxyCommand run";
  ASSERT_TRUE(status.has_value() && status->Success()) << "sshd log:\n" << sshd.Log();
  EXPECT_EQ(poller.Sightings(password), std::vector<std::string>{});
  EXPECT_EQ(poller.Sightings(id + "@"), std::vector<std::string>{});
  ASSERT_FALSE(proxy.Requests().empty());
  EXPECT_EQ(proxy.Requests().back().user, id + "@22");
}

// The pid of the master behind `socket`, or 0 when none answers there.
pid_t MasterPid(const std::string& config, const std::string& host, const std::string& socket) {
  auto r = base::Run({.args = {"ssh", "-F", config, "-o", "ControlPath=" + socket, "-O", "check", host}});
  if (!r || !r->status.Success()) return 0;
  const auto at = r->output.find("pid=");
  long long pid = 0;
  if (at == std::string::npos || !base::ParseInt(r->output.substr(at + 4, r->output.find(')', at) - at - 4), pid)) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

TEST_F(SSHEndToEndTest, CommandsForOneVMShareOneConnectionUntilItIsEnded) {
  ConnectProxy proxy("vm-mux-01", "kavimlo");
  ScopedEnv proxy_env("TAVRO_LOCAL_PROXY", proxy.Address());
  auto setup = cli::SetupSSHConfig(kBaseURL, 2222, "vm-mux-01", CurrentUserName());
  ASSERT_TRUE(setup.has_value()) << setup.error().Message();
  SshdServer sshd(setup->public_key);
  proxy.MapPort(22, sshd.port());
  const auto socket = cli::SSHControlPath(setup->config_path, setup->host);
  ASSERT_TRUE(socket);
  // However the test ends, no master outlives it.
  struct EndMaster {
    const cli::SSHSetup& s;
    ~EndMaster() { (void)cli::EndSSHMaster(s.config_path, s.host); }
  } end_master{*setup};

  // Input reaches the command through the shared connection too (the Hub account does).
  for (const std::string input : {"", "first\n", "second\n"}) {
    auto r = cli::RunOnVM(setup->config_path, setup->host, input.empty() ? "echo plain" : "cat",
                          input.empty() ? std::nullopt : std::optional<std::string>(input));
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(r->status.Success()) << r->output << "\nsshd log:\n" << sshd.Log();
    // (after the note that the VM's host key was trusted, the first time)
    EXPECT_TRUE(r->output.ends_with(input.empty() ? "plain\n" : input)) << r->output;
  }
  EXPECT_EQ(proxy.Requests().size(), 1u);
  const pid_t master = MasterPid(setup->config_path, setup->host, *socket);
  ASSERT_NE(master, 0);

  // A master that died is replaced by the next command, through a new connection.
  ASSERT_EQ(::kill(master, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return MasterPid(setup->config_path, setup->host, *socket) == 0; }));
  auto again = cli::RunOnVM(setup->config_path, setup->host, "echo again");
  ASSERT_TRUE(again && again->status.Success()) << (again ? again->output : again.error().Message());
  EXPECT_EQ(again->output, "again\n");
  EXPECT_EQ(proxy.Requests().size(), 2u) << again->output << "\nsshd log:\n" << sshd.Log();
  const pid_t replacement = MasterPid(setup->config_path, setup->host, *socket);
  EXPECT_NE(replacement, 0);

  // Closing the VM ends it; with nothing left to end, that is no error either.
  ASSERT_TRUE(cli::EndSSHMaster(setup->config_path, setup->host));
  EXPECT_TRUE(Eventually([&] { return !base::Exists(*socket) && StateOf(replacement) != ProcState::kAlive; }));
  EXPECT_TRUE(cli::EndSSHMaster(setup->config_path, setup->host));
}

}  // namespace
}  // namespace tavro::testing
