// Proxy choice, the proxytunnel search, the argument list, and temporary tunnels carried
// by the real proxytunnel through a loopback CONNECT proxy.

#include "sdk/utils/proxytunnel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/ranges.h>

#include "base/files.hpp"
#include "sdk/utils/network.hpp"
#include "support/connect_proxy.hpp"
#include "support/loopback_server.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_state.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using sdk::TunnelRules;

TEST(ProxyChoiceTest, RulesOfBothPackages) {
  // The local proxy is left unset so its default address applies. Staging and production get
  // distinct addresses, so each result shows which variable was read.
  ScopedEnv local("TAVRO_LOCAL_PROXY", std::nullopt);
  ScopedEnv staging("TAVRO_STAGING_PROXY", "staging.example:9000");
  ScopedEnv production("TAVRO_PRODUCTION_PROXY", "production.example:9000");
  struct Case {
    std::string url;
    TunnelRules rules;
    std::string address;
    bool secure;
  };
  // Localhost hosts, including staging.localhost, use the plain local proxy under both rule sets.
  // The staging host uses the staging proxy only under `kLocal`; under `kSDK` it goes to
  // production. Non-local hosts use TLS.
  const std::vector<Case> cases = {
      {"http://localhost:8080/api", TunnelRules::kLocal, "proxy.localhost:9000", false},
      {"http://localhost:8080/api", TunnelRules::kSDK, "proxy.localhost:9000", false},
      {"https://staging.localhost/api", TunnelRules::kLocal, "proxy.localhost:9000", false},
      {"https://api.staging.tavro.dev", TunnelRules::kLocal, "staging.example:9000", true},
      {"https://api.staging.tavro.dev", TunnelRules::kSDK, "production.example:9000", true},
      {"https://api.tavro.dev/api", TunnelRules::kLocal, "production.example:9000", true},
      {"https://api.tavro.dev/api", TunnelRules::kSDK, "production.example:9000", true},
  };
  for (const auto& c : cases) {
    // The trace names the rule set, since every URL appears twice.
    SCOPED_TRACE(c.url + (c.rules == TunnelRules::kSDK ? " (sdk)" : " (local)"));
    const auto proxy = sdk::ChooseProxy(c.url, c.rules);
    EXPECT_EQ(proxy.address, c.address);
    EXPECT_EQ(proxy.secure, c.secure);
  }
}

TEST(ProxytunnelSearchTest, ExecutableCheck) {
  TempDir dir;
  const std::string tool = dir.Write("tool", "#!/bin/sh\n", 0755);
  // Mode 0610 gives the owner no execute bit, only the group; the check still passes.
  const std::string group_only = dir.Write("group-only", "#!/bin/sh\n", 0610);
  const std::string plain = dir.Write("plain", "data", 0644);
  EXPECT_TRUE(sdk::CheckExecutable(tool).has_value());
  EXPECT_TRUE(sdk::CheckExecutable(group_only).has_value());
  // A file with no execute bit at all is refused, and the message names it.
  EXPECT_EQ(sdk::CheckExecutable(plain).error().Message(), plain + " is not executable");
  EXPECT_EQ(sdk::CheckExecutable(dir.path()).error().Message(), dir.path() + " is a directory");
    // A missing path keeps its errno, ENOENT, in the error.
    EXPECT_TRUE(sdk::CheckExecutable(dir.Path("missing")).error().Has(ENOENT));
}

TEST(ProxytunnelSearchTest, CandidatesInOrder) {
  TempDir root;
  const std::string exe_dir = root.Path("app/libexec");
  ASSERT_TRUE(base::MkdirAll(exe_dir, 0755).has_value());
  const std::string on_path = root.Write("path/proxytunnel", "#!/bin/sh\n", 0755);
  // PATH holds only the temporary directory, so a proxytunnel installed on the machine cannot
  // answer.
  ScopedEnv path("PATH", root.Path("path"));
  // The second field chooses the SDK's candidate list, which adds `<dir>/bin`.
  const sdk::ProxytunnelSearch local{exe_dir, false};
  const sdk::ProxytunnelSearch sdk_list{exe_dir, true};

  // Nothing bundled: PATH.
  auto found = sdk::LocateProxytunnel(local);
  // With nothing bundled, the plain name "proxytunnel" is found on PATH.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, on_path);
  EXPECT_EQ(found->source, sdk::ProxytunnelSource::kSearchPath);

  // <dir>/bin only counts for the SDK's list.
  const std::string in_bin = root.Write("app/libexec/bin/proxytunnel-linux-amd64", "#!/bin/sh\n", 0755);
  // The bundled files are named "proxytunnel-linux-amd64", unlike the plain name searched on PATH.
  EXPECT_EQ(sdk::LocateProxytunnel(local)->path, on_path);
  EXPECT_EQ(sdk::LocateProxytunnel(sdk_list)->path, in_bin);

  // <dir>/../bin comes before it.
  const std::string sibling_bin = root.Write("app/bin/proxytunnel-linux-amd64", "#!/bin/sh\n", 0755);
  // Once it exists, `<dir>/../bin` wins for both lists.
  EXPECT_EQ(sdk::LocateProxytunnel(local)->path, sibling_bin);
  EXPECT_EQ(sdk::LocateProxytunnel(sdk_list)->path, sibling_bin);

  // Beside the executable comes first, unless it cannot be run or is a directory.
  const std::string beside = root.Write("app/libexec/proxytunnel-linux-amd64", "#!/bin/sh\n", 0644);
  // The file beside the executable has mode 0644, so it is skipped and the sibling bin still
  // answers.
  EXPECT_EQ(sdk::LocateProxytunnel(local)->path, sibling_bin);
  ::chmod(beside.c_str(), 0755);
  found = sdk::LocateProxytunnel(local);
  // After chmod 0755 the file beside the executable takes precedence and is reported as bundled.
  EXPECT_EQ(found->path, beside);
  EXPECT_EQ(found->source, sdk::ProxytunnelSource::kBundled);
  ASSERT_TRUE(base::RemoveFile(beside).has_value());
  // A directory with the same name is skipped too.
  ASSERT_TRUE(base::MkdirAll(beside, 0755).has_value());
  EXPECT_EQ(sdk::LocateProxytunnel(local)->path, sibling_bin);

  // Without the executable's directory the bundled places are not looked at.
  EXPECT_EQ(sdk::LocateProxytunnel({std::nullopt, true})->path, on_path);
}

TEST(ProxytunnelSearchTest, CommonLocationsAfterPath) {
  // Skips unless /usr/bin holds a runnable proxytunnel, because the test depends on the machine.
  if (!sdk::CheckExecutable("/usr/bin/proxytunnel")) GTEST_SKIP() << "proxytunnel is not installed in /usr/bin";
  TempDir empty;
  // An empty directory on PATH makes the search fall through to the fixed locations.
  ScopedEnv path("PATH", empty.path());
  auto found = sdk::LocateProxytunnel({std::nullopt, false});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source, sdk::ProxytunnelSource::kCommonLocation);
  // Either path is accepted, since the machine may also have one in /usr/local/bin.
  EXPECT_TRUE(found->path == "/usr/local/bin/proxytunnel" || found->path == "/usr/bin/proxytunnel") << found->path;
}

TEST(ProxytunnelArgsTest, ArgumentListWithAndWithoutTLSHoldsNoLogin) {
  // With all three variables unset, no certificate or login arguments are added.
  ScopedEnv password("TAVRO_PROXY_PASSWORD", std::nullopt);
  ScopedEnv bundle("TAVRO_CA_BUNDLE", std::nullopt);
  ScopedEnv insecure("TAVRO_PROXY_INSECURE", std::nullopt);
  // The fields are tool path, proxy, identifier, remote port and local port.
  sdk::TunnelSpec spec{"/opt/pt", {"proxy.localhost:9000", false}, "vm-42", 5432, 15432};
  EXPECT_EQ(sdk::ProxytunnelArgs(spec), (std::vector<std::string>{"/opt/pt", "-p", "proxy.localhost:9000", "-d",
                                                                   "127.0.0.1:5432", "-i", "-v"}));
  // A TLS proxy adds "-E" before "-p".
  spec.proxy = {"proxy.tavro.dev:9000", true};
  EXPECT_EQ(sdk::ProxytunnelArgs(spec), (std::vector<std::string>{"/opt/pt", "-E", "-p", "proxy.tavro.dev:9000",
                                                                   "-d", "127.0.0.1:5432", "-i", "-v"}));
}

// --no-check-certificate sent the login to whoever answered for the proxy.
TEST(ProxytunnelArgsTest, ATLSProxyIsVerifiedUnlessTheUserSaysOtherwise) {
  ScopedEnv bundle("TAVRO_CA_BUNDLE", std::nullopt);
  ScopedEnv insecure("TAVRO_PROXY_INSECURE", std::nullopt);
  const sdk::ProxyConfig tls{"proxy.tavro.dev:9000", true};
  const sdk::ProxyConfig plain{"proxy.localhost:9000", false};
  std::vector<std::string> lines;
  // Collects the warnings the function reports.
  const sdk::DebugObserver observe = [&](std::string_view line) { lines.emplace_back(line); };

  // No bundle and no override: no extra arguments, so proxytunnel falls back on the system store.
  EXPECT_EQ(sdk::ProxyCertificateArgs(tls, observe), std::vector<std::string>{});  // the system's CA store
  ::setenv("TAVRO_CA_BUNDLE", "/etc/tavro/ca.pem", 1);
  // A set bundle is passed on with "-C".
  EXPECT_EQ(sdk::ProxyCertificateArgs(tls, observe), (std::vector<std::string>{"-C", "/etc/tavro/ca.pem"}));
  ::setenv("TAVRO_PROXY_INSECURE", "yes", 1);  // only "1" switches the check off
  EXPECT_EQ(sdk::ProxyCertificateArgs(tls, observe), (std::vector<std::string>{"-C", "/etc/tavro/ca.pem"}));
  // Neither call above produced a warning.
  EXPECT_TRUE(lines.empty());
  ::setenv("TAVRO_PROXY_INSECURE", "1", 1);
  // "1" replaces "-C" entirely even though the bundle is still set, and exactly one warning names
  // the proxy.
  EXPECT_EQ(sdk::ProxyCertificateArgs(tls, observe), std::vector<std::string>{"--no-check-certificate"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING: TAVRO_PROXY_INSECURE=1: the certificate of the proxy proxy.tavro.dev:9000 is not verified");
  // A plain proxy gets no certificate arguments even with the override set to "1".
  EXPECT_EQ(sdk::ProxyCertificateArgs(plain, observe), std::vector<std::string>{});
  // `ProxytunnelArgs` puts the certificate arguments last.
  EXPECT_EQ(sdk::ProxytunnelArgs({"/opt/pt", tls, "vm", 22, 2222}).back(), "--no-check-certificate");
}

TEST(ProxytunnelArgsTest, TheLoginGoesByEnvironmentOrPassFile) {
  ScopedEnv password("TAVRO_PROXY_PASSWORD", std::nullopt);
  // The user name is `<identifier>@<port>`, as in "vm-42@22".
  const auto login = sdk::ProxyCredentials("vm-42", 22);
  EXPECT_EQ(login.user, "vm-42@22");
  // With TAVRO_PROXY_PASSWORD unset, the password is this fixed value.
  EXPECT_EQ(login.password, "kavimlo");
  // The login is handed over as the PROXYUSER and PROXYPASS pair.
  EXPECT_EQ(sdk::ProxyLoginEnvironment(login),
            (std::vector<std::pair<std::string, std::string>>{{"PROXYUSER", "vm-42@22"}, {"PROXYPASS", "kavimlo"}}));
  // The pass file is two "key = value" lines, user first.
  EXPECT_EQ(sdk::ProxyPassFile(login).value_or(""), "proxy_user = vm-42@22\nproxy_passwd = kavimlo\n");
  // proxytunnel reads each value as one word: a blank would cut it short.
  for (const sdk::ProxyLogin& bad : std::vector<sdk::ProxyLogin>{{"vm 42@22", "kavimlo"}, {"vm-42@22", "pass word"},
                                                                 {"vm-42@22", "x\nproxy_user = other"}, {"", "p"}}) {
    // A blank, an embedded newline that would add a proxy_user line of its own, or an empty user
    // all give no file at all.
    EXPECT_FALSE(sdk::ProxyPassFile(bad).has_value()) << bad.user << " / " << bad.password;
  }
}

class TemporaryTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before any test body runs, although the members below have already been built.
    if (!sdk::FindProxytunnelPath(TunnelRules::kSDK)) GTEST_SKIP() << "proxytunnel is not installed";
  }

  TempDir home_;
  // HOME points at an empty temporary directory for the tunnel code.
  ScopedEnv home_env_{"HOME", home_.path()};
  // The loopback CONNECT proxy accepts the identifier "vm-7f3a" with this password; other
  // identifiers get 407.
  ConnectProxy proxy_{"vm-7f3a", "kavimlo"};
  // The localhost URL below selects the local proxy, which this points at the loopback one.
  ScopedEnv proxy_env_{"TAVRO_LOCAL_PROXY", proxy_.Address()};
  // Unset so the fixed default password is used, matching the proxy's.
  ScopedEnv password_env_{"TAVRO_PROXY_PASSWORD", std::nullopt};
  TcpEchoServer echo_;
  // Only the host matters here: it makes the choice use the local proxy.
  const std::string base_url_ = "http://localhost:18080/api";
};

TEST_F(TemporaryTunnelTest, CarriesTcpOnLoopbackAndCloseEndsEverything) {
  std::vector<std::string> lines;
  auto tunnel = sdk::OpenTemporaryProxytunnel(base_url_, "vm-7f3a", echo_.port(),
                                              [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().Message();
  ASSERT_TRUE(tunnel->process);
  // Its steps reach the caller's observer, the SDK's own rules named in them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), fmt::format("Opening temporary proxytunnel for port {}", echo_.port()));
  EXPECT_EQ(lines[1], fmt::format("Using proxy server: {} (secure: false)", proxy_.Address()));
  EXPECT_EQ(lines.back(), fmt::format("Temporary proxytunnel started with PID: {} on localhost:{}",
                                      tunnel->process->Pid(), tunnel->local_port));
  // The echo server holds the VM's port number locally, so another one is chosen.
  EXPECT_NE(tunnel->local_port, echo_.port());
  // The tunnel listens on loopback only.
  EXPECT_FALSE(ListensBeyondLoopback(tunnel->local_port));
  // The handle describes the tunnel without its credentials.
  EXPECT_EQ(fmt::format("{}", fmt::join(tunnel->process->Args(), " ")).find("kavimlo"), std::string::npos);

  // Each connection makes its own CONNECT, hence the two requests checked below.
  Socket first = ConnectLoopback(tunnel->local_port);
  Socket second = ConnectLoopback(tunnel->local_port);
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_TRUE(SendAll(first.fd(), "ping over the tunnel\n"));
  ASSERT_TRUE(SendAll(second.fd(), "second connection\n"));
  // 21 and 18 are the exact byte lengths of the two lines sent.
  EXPECT_EQ(ReceiveUpTo(first.fd(), 21, std::chrono::seconds(20)), "ping over the tunnel\n");
  EXPECT_EQ(ReceiveUpTo(second.fd(), 18, std::chrono::seconds(20)), "second connection\n");

  const auto requests = proxy_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    // The user is the identifier plus the remote port, and the target is that port on 127.0.0.1.
    EXPECT_EQ(r.user, fmt::format("vm-7f3a@{}", echo_.port()));
    EXPECT_EQ(r.target, fmt::format("127.0.0.1:{}", echo_.port()));
    EXPECT_EQ(r.status, 200);
  }

  // The PID is read before the handle is reset.
  const pid_t pid = tunnel->process->Pid();
  sdk::CloseTemporaryProxytunnel(tunnel->process);
  tunnel->process.reset();
  // The process must be waited for, not left as a zombie, within ten seconds.
  EXPECT_TRUE(WaitUntilGone(pid, std::chrono::seconds(10))) << "the tunnel process was not reaped";
  // Nothing listens on the local port any more.
  EXPECT_FALSE(ConnectLoopback(tunnel->local_port).valid());
  // Connections the tunnel carried end with it.
  EXPECT_EQ(ReceiveUpTo(first.fd(), 1, std::chrono::seconds(10)), "");
}

TEST_F(TemporaryTunnelTest, PrefersTheRemotePortNumberAndSendsTheIdentifier) {
  auto vm_port = sdk::FindFreePort();
  ASSERT_TRUE(vm_port.has_value());
  // The free port plays the VM's port; the proxy forwards it to the echo server.
  proxy_.MapPort(*vm_port, echo_.port());
  auto tunnel = sdk::OpenTemporaryProxytunnel(base_url_, "vm-other", *vm_port);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().Message();
  // The preferred local port is the VM's port number, which is free here, so it is kept.
  EXPECT_EQ(tunnel->local_port, *vm_port);

  // The proxy refuses an identifier it does not serve; the client sees the end.
  Socket conn = ConnectLoopback(tunnel->local_port);
  ASSERT_TRUE(conn.valid());
  ASSERT_TRUE(SendAll(conn.fd(), "hello"));
  // An empty read means the connection closed without an echo.
  EXPECT_EQ(ReceiveUpTo(conn.fd(), 5, std::chrono::seconds(20)), "");
  ASSERT_EQ(proxy_.Requests().size(), 1u);
  EXPECT_EQ(proxy_.Requests()[0].user, fmt::format("vm-other@{}", *vm_port));
  // The proxy rejected the CONNECT with 407.
  EXPECT_EQ(proxy_.Requests()[0].status, 407);
  sdk::CloseTemporaryProxytunnel(tunnel->process);
}

TEST_F(TemporaryTunnelTest, ListenerKeepsNoFileOfOurs) {
  // A pipe of ours must reach its end when we close our write side, whatever tunnels run.
  int fds[2];
  // Both ends are close-on-exec, so a child that still held the write end would have to have
  // inherited it some other way.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto port = sdk::FindFreePort();
  ASSERT_TRUE(port.has_value());
  // Starts with an explicit local port, bypassing the proxy choice and the port search.
  auto tunnel = sdk::StartProxytunnel({*sdk::FindProxytunnelPath(TunnelRules::kSDK), {proxy_.Address(), false}, "vm-7f3a",
                                       echo_.port(), *port});
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().Message();
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // Within five seconds the read end becomes readable, and the read of 0 below means end of file:
  // no process still holds the write end.
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
  sdk::CloseTemporaryProxytunnel(*tunnel);
}

// While a tunnel listens on 127.0.0.1:P nobody else can listen on [::1]:P, where
// "localhost" leads first; a port already held there is no port for a tunnel.
TEST_F(TemporaryTunnelTest, NobodyElseListensWhereLocalhostLeadsFirst) {
  int probe = 0;
  // The probe socket closes at once; it only shows that [::1] exists.
  if (!ListenIPv6Loopback(0, probe).valid()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  auto port = sdk::FindFreePort();
  ASSERT_TRUE(port.has_value());
  auto tunnel = sdk::StartProxytunnel({*sdk::FindProxytunnelPath(TunnelRules::kSDK), {proxy_.Address(), false},
                                       "vm-7f3a", echo_.port(), *port});
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().Message();
  int bound = 0;
  // While the tunnel runs, [::1]:P cannot be taken.
  EXPECT_FALSE(ListenIPv6Loopback(*port, bound).valid());
  const pid_t pid = (*tunnel)->Pid();
  sdk::CloseTemporaryProxytunnel(*tunnel);
  ASSERT_TRUE(WaitUntilGone(pid, std::chrono::seconds(10)));
  // After the process is gone, the same port binds on [::1] again.
  EXPECT_TRUE(ListenIPv6Loopback(*port, bound).valid()) << "the hold ends with the tunnel";

  int taken = 0;
  Socket squatter = ListenIPv6Loopback(0, taken);
  ASSERT_TRUE(squatter.valid());
  auto refused = sdk::StartProxytunnel({*sdk::FindProxytunnelPath(TunnelRules::kSDK), {proxy_.Address(), false},
                                        "vm-7f3a", echo_.port(), taken});
  ASSERT_FALSE(refused.has_value());
  // The refusal comes from the listener on [::1], and the message names the address.
  EXPECT_EQ(refused.error().Message().rfind(fmt::format("listen tcp [::1]:{}: ", taken), 0), 0u)
      << refused.error().Message();
  // The IPv4 side was not left listening either.
  EXPECT_FALSE(ConnectLoopback(taken).valid()) << "nothing was left listening";
}

TEST_F(TemporaryTunnelTest, StartFailuresLeaveNothingRunning) {
  int busy = 0;
  Socket holder = ListenLoopback(0, busy);
  auto taken = sdk::StartProxytunnel({*sdk::FindProxytunnelPath(TunnelRules::kSDK), {proxy_.Address(), false}, "vm-7f3a", 22, busy});
  ASSERT_FALSE(taken.has_value());
  // The refusal names the IPv4 address and port it could not listen on.
  EXPECT_EQ(taken.error().Message().rfind(fmt::format("listen tcp 127.0.0.1:{}: ", busy), 0), 0u)
      << taken.error().Message();

  auto port = sdk::FindFreePort();
  ASSERT_TRUE(port.has_value());
  // A tool path that does not exist fails, and its port is not left listening.
  auto missing = sdk::StartProxytunnel({home_.Path("no-such-proxytunnel"), {proxy_.Address(), false}, "vm", 22, *port});
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(ConnectLoopback(*port).valid());

  // Passing a null handle is accepted.
  sdk::CloseTemporaryProxytunnel(nullptr);
}

}  // namespace
}  // namespace tavro::testing
