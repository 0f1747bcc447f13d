// Temporary tunnels through the local platform's proxy over TLS: the proxy's certificate
// is checked before anything of the login leaves, against the system's CA store or the
// TAVRO_CA_BUNDLE file, unless TAVRO_PROXY_INSECURE=1 says not to.

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "sdk/utils/proxytunnel.hpp"
#include "support/local_platform.hpp"
#include "support/loopback_tcp.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

// No "localhost" in it: the tunnel takes the production proxy, over TLS. No request goes
// to this address.
constexpr const char* kBaseURL = "https://api.example.test/api";

class ProxyTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK)) GTEST_SKIP() << "proxytunnel is not installed";
    LocalPlatformOptions options;
    options.postgres = false;
    auto started = LocalPlatform::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
    for (const auto& [name, value] : platform_->Env()) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    // The platform's certificate names "localhost".
    const std::string port = platform_->Proxy().substr(platform_->Proxy().rfind(':') + 1);
    env_.push_back(std::make_unique<ScopedEnv>("TAVRO_PRODUCTION_PROXY", "localhost:" + port));
    env_.push_back(std::make_unique<ScopedEnv>("TAVRO_CA_BUNDLE", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnv>("TAVRO_PROXY_INSECURE", std::nullopt));
  }

  // One connection through a temporary tunnel to port `vm_port` of a VM the platform does
  // not know, until the tunnel ends it. Returns the lines the tunnel reported.
  std::vector<std::string> ConnectThrough(int vm_port) {
    std::vector<std::string> lines;
    auto tunnel = sdk::OpenTemporaryProxytunnel(kBaseURL, "vm-no-such", vm_port,
                                                [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(tunnel.has_value()) << tunnel.error().Message();
    if (!tunnel) return lines;
    Socket conn = ConnectLoopback(tunnel->local_port);
    EXPECT_TRUE(SendAll(conn.fd(), "hello\n"));
    EXPECT_EQ(ReceiveUpTo(conn.fd(), 1, std::chrono::seconds(20)), "");
    sdk::CloseTemporaryProxytunnel(tunnel->process);
    return lines;
  }

  // CONNECT requests the proxy logged for port `vm_port`.
  int ConnectsTo(int vm_port) const {
    int count = 0;
    for (const auto& r : platform_->Local("requests")) {
      if (r["server"] == "proxy" && r["method"] == "CONNECT" && r["path"] == "127.0.0.1:" + std::to_string(vm_port)) {
        ++count;
      }
    }
    return count;
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
  std::unique_ptr<LocalPlatform> platform_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(ProxyTLSTest, AnUntrustedProxyGetsNoLogin) {
  // Self-signed and not in the system's store: proxytunnel stops at the handshake.
  ConnectThrough(5401);
  EXPECT_EQ(ConnectsTo(5401), 0) << platform_->Local("requests").dump();

  // Its certificate given: the login goes out, and the proxy answers for the unknown VM.
  ScopedEnv bundle("TAVRO_CA_BUNDLE", platform_->CertPath());
  ConnectThrough(5402);
  EXPECT_EQ(ConnectsTo(5402), 1) << platform_->Local("requests").dump();
}

TEST_F(ProxyTLSTest, InsecureSettingSkipsTheCheckAndSaysSo) {
  ScopedEnv insecure("TAVRO_PROXY_INSECURE", "1");
  const auto lines = ConnectThrough(5403);
  EXPECT_EQ(ConnectsTo(5403), 1) << platform_->Local("requests").dump();
  bool warned = false;
  for (const auto& line : lines) warned = warned || line.starts_with("WARNING: TAVRO_PROXY_INSECURE=1");
  EXPECT_TRUE(warned) << base::Join(lines, "\n");
}

}  // namespace
}  // namespace tavro::testing
