// A tunnel as another user of the same machine meets it: what the process list shows of
// it, whether the tunnel serves that user, and what stays behind when the program is
// killed. The attacker is played by the user "nobody", which needs root.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/strings.hpp"
#include "sdk/utils/network.hpp"
#include "sdk/utils/proxytunnel.hpp"
#include "support/connect_proxy.hpp"
#include "support/loopback_server.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_poller.hpp"
#include "support/proc_state.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

constexpr const char* kVM = "vm-5ecret-id";
constexpr const char* kPassword = "pr0xy-pa55word-4711";

class TunnelSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK)) GTEST_SKIP() << "proxytunnel is not installed";
  }

  sdk::TunnelSpec Spec(int local_port) const {
    return {*sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK), {proxy_.Address(), false}, kVM, echo_.port(),
            local_port};
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ConnectProxy proxy_{kVM, kPassword};
  ScopedEnv proxy_env_{"TAVRO_LOCAL_PROXY", proxy_.Address()};
  ScopedEnv password_env_{"TAVRO_PROXY_PASSWORD", kPassword};
  TcpEchoServer echo_;
};

// The login ("<id>@<port>" and the password) was in proxytunnel's arguments, which every
// local user can read in /proc while the tunnel carries a connection.
TEST_F(TunnelSecurityTest, NoOtherUserSeesTheProxyLogin) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to watch /proc as another user";
  ProcPoller poller({kPassword, std::string(kVM) + "@", "proxytunnel"});
  auto tunnel = sdk::OpenTemporaryProxytunnel("http://localhost:18080/api", kVM, echo_.port());
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().Message();

  // Connections held open, each carried by its own proxytunnel, while the poller looks.
  std::vector<Socket> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(ConnectLoopback(tunnel->local_port));
    ASSERT_TRUE(SendAll(open.back().fd(), "ping\n"));
    ASSERT_EQ(ReceiveUpTo(open.back().fd(), 5, std::chrono::seconds(20)), "ping\n");
  }
  ASSERT_TRUE(poller.WaitSeen("proxytunnel", std::chrono::seconds(20))) << "the poller never saw the tunnel";
  EXPECT_EQ(poller.Sightings(kPassword), std::vector<std::string>{});
  EXPECT_EQ(poller.Sightings(std::string(kVM) + "@"), std::vector<std::string>{});
  // The proxy still got the login, from proxytunnel's environment.
  ASSERT_EQ(proxy_.Requests().size(), 3u);
  EXPECT_EQ(proxy_.Requests()[0].status, 200);
  sdk::CloseTemporaryProxytunnel(tunnel->process);
}

// Any local user could connect to the loopback port and ride our proxy login.
TEST_F(TunnelSecurityTest, ConnectionsOfOtherUsersAreClosedAtOnce) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to connect as another user";
  auto port = sdk::FindFreePort();
  ASSERT_TRUE(port.has_value());
  auto tunnel = sdk::StartProxytunnel(Spec(*port));
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().Message();

  // Whatever the listener does, the kernel completes the connection first: "connected".
  // Closed with our line unread, the connection may end in a reset instead of an end of
  // file; either way nothing comes back, which is what counts, so cat's complaint goes.
  const std::string script =
      "exec 3<>/dev/tcp/127.0.0.1/$1 || exit 3; echo connected; printf 'from nobody\\n' >&3; cat <&3 2>/dev/null";
  auto intruder = base::Run({.args = AsNobody({"bash", "-c", script, "bash", std::to_string(*port)})},
                            base::Context::WithTimeout({}, std::chrono::seconds(30)));
  ASSERT_TRUE(intruder.has_value()) << intruder.error().Message();
  EXPECT_EQ(intruder->output, "connected\n");  // and then closed, without an answer
  EXPECT_TRUE(proxy_.Requests().empty()) << "the proxy was reached for another user";

  // Our own connections are served.
  Socket ours = ConnectLoopback(*port);
  ASSERT_TRUE(SendAll(ours.fd(), "from us\n"));
  EXPECT_EQ(ReceiveUpTo(ours.fd(), 8, std::chrono::seconds(20)), "from us\n");
  EXPECT_EQ(proxy_.Requests().size(), 1u);
  sdk::CloseTemporaryProxytunnel(*tunnel);
}

// The first line the child writes, or "" when none comes within `timeout`.
std::string FirstLine(base::Process& child, std::chrono::milliseconds timeout) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{child.StdoutFd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[64];
    const ssize_t n = ::read(child.StdoutFd(), buf, sizeof buf);
    if (n <= 0) return "";
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// After kill -9 of the program the listener stayed, still serving the port with the
// program's proxy login. The owner here starts its tunnel from a thread that ends at once,
// as the program's worker threads do when idle; the tunnel must outlive that thread.
TEST_F(TunnelSecurityTest, AKilledProgramLeavesNoListener) {
  auto port = sdk::FindFreePort();
  ASSERT_TRUE(port.has_value());
  const sdk::TunnelSpec spec = Spec(*port);
  auto owner = base::Process::Start({.args = {BuildDir() + "/tavro_tunnel_owner", spec.executable, spec.proxy.address,
                                              spec.public_id, std::to_string(spec.remote_port),
                                              std::to_string(spec.local_port)},
                                     .out = base::Stdio::kPipe,
                                     .err = base::Stdio::kInherit});
  ASSERT_TRUE(owner.has_value()) << owner.error().Message();
  long long listener = 0;
  ASSERT_TRUE(base::ParseInt(FirstLine(**owner, std::chrono::seconds(30)), listener)) << "the owner did not start";

  Socket held = ConnectLoopback(*port);
  ASSERT_TRUE(SendAll(held.fd(), "alive\n"));
  ASSERT_EQ(ReceiveUpTo(held.fd(), 6, std::chrono::seconds(20)), "alive\n") << "the tunnel died with its thread";

  ASSERT_EQ(::kill((*owner)->Pid(), SIGKILL), 0);
  ASSERT_TRUE((*owner)->Wait().has_value());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (StateOf(static_cast<pid_t>(listener)) == ProcState::kAlive && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(StateOf(static_cast<pid_t>(listener)), ProcState::kAlive) << "the listener outlived the program";
  EXPECT_FALSE(ConnectLoopback(*port).valid());
  EXPECT_EQ(ReceiveUpTo(held.fd(), 1, std::chrono::seconds(10)), "");  // its connections went with it
}

}  // namespace
}  // namespace tavro::testing
