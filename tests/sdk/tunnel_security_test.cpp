// A tunnel as another user of the same machine meets it: what the process list shows of
// it, whether the tunnel serves that user, and what stays behind when the program is
// killed. The attacker is played by the user "nobody", which needs root.

#include <gtest/gtest.h>

#include "sdk/utils/proxytunnel.hpp"
#include "support/connect_proxy.hpp"
#include "support/loopback_server.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_poller.hpp"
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

}  // namespace
}  // namespace tavro::testing
