// The advanced tools as plain functions: the flow run and the audit-ignore page through
// stand-ins for `uv` and `open` that record their arguments, the ad-hoc tunnel through
// the real proxytunnel and a loopback CONNECT proxy, root access against a scripted API.

#include "cli/workflows/advanced_tools.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <fmt/ranges.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "sdk/utils/network.hpp"
#include "sdk/utils/proxytunnel.hpp"
#include "sdk/settings.hpp"
#include "support/connect_proxy.hpp"
#include "support/loopback_server.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_state.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_env.hpp"
#include "shell_fixture.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// A stand-in that records each argument (NUL-ended) in <dir>/<name>.args and where its
// standard output and error go in <dir>/<name>.fds, prints a little, then runs `then`.
std::string StandIn(const std::string& name, const std::string& then) {
  // The arguments are written to a .tmp file first and then moved into place with mv, so the Args
  // poller never reads a half-written list. Each output stream's target is read through /proc. The
  // shell's PID is recorded so a test can check or kill the process. `then` runs last. With
  // `exec`, the PID already recorded becomes that of the replacing command.
  return "#!/bin/sh\n"
         "rec=\"$(dirname \"$0\")/" + name + "\"\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$rec.args.tmp\"\n"
         "printf '%s\\n%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > \"$rec.fds\"\n"
         "echo $$ > \"$rec.pid\"\n"
         "mv \"$rec.args.tmp\" \"$rec.args\"\n"
         "echo \"out from " + name + "\"; echo \"err from " + name + "\" >&2\n" + then + "\n";
}

class AdvancedToolsTest : public ::testing::Test {
 protected:
  // A directory name with a blank and both quotes, where the scripts "ship".
  std::string ScriptDir() { return root_.Path("tavro dir 'it\"s'"); }
  void Ship(const char* script) { root_.Write(std::string("tavro dir 'it\"s'/") + script, "# stand-in\n"); }
  void Install(const std::string& name, const std::string& then = "exit 0") {
    bin_.Write(name, StandIn(name, then), 0755);
  }
  // The recorded arguments of a stand-in, waiting for them up to five seconds.
  std::optional<std::vector<std::string>> Args(const std::string& name) {
    // The reader polls for up to five seconds because the audit launch returns before the
    // background uv has written its record.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (auto text = base::ReadFile(bin_.Path(name + ".args"))) {
        std::vector<std::string> args;
        std::size_t start = 0;
        // Each NUL ends one argument. Empty arguments are kept, and any text after the last NUL is
        // ignored. An empty file gives an empty list.
        for (std::size_t nul; (nul = text->find('\0', start)) != std::string::npos; start = nul + 1) {
          args.push_back(text->substr(start, nul - start));
        }
        return args;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  TempDir root_;
  TempDir bin_;
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
  ScopedEnv path_{"PATH", bin_.path() + ":/usr/bin:/bin"};
};

// The name and path hold quotes, blanks and $HOME. Any shell between the tool and uv would split
// or expand them, so the exact argument list proves each value arrives unchanged as one argument.
TEST_F(AdvancedToolsTest, RunFlowHandsEachValueToUVAsOneArgument) {
  Ship(kRunFlowScript);
  Install("uv");
  const std::string name = "sign up \"fast\"";
  const std::string path = "./my flows/it's $HOME.yml";
  FlowRun run = RunFlow(ScriptDir(), "https://vm.example/a b", path, name);
  ASSERT_FALSE(run.err) << run.err->Message();
  EXPECT_EQ(*Args("uv"), (std::vector<std::string>{"run", "--with", "playwright", "--with", "pyyaml", "--with",
                                                   "pydantic", "python", ScriptDir() + "/run_flow.py", "--url",
                                                   "https://vm.example/a b", "--flow-file", path, "--flow-name",
                                                   name}));
  // Both lines appear in run.output, so the tool captures uv's output and error streams together.
  EXPECT_TRUE(Contains(run.output, "out from uv")) << run.output;
  EXPECT_TRUE(Contains(run.output, "err from uv")) << "standard error is captured too";
}

TEST_F(AdvancedToolsTest, RunFlowFailures) {
  // The script fails: its output comes back with the error.
  Ship(kRunFlowScript);
  Install("uv", "echo '[3/5] click #go ... FAILED'; exit 1");
  FlowRun failed = RunFlow(ScriptDir(), "http://x", "f.yml", "login");
  ASSERT_TRUE(failed.err);
  // The error reports only the exit status. The script's own output stays in run.output.
  EXPECT_EQ(failed.err->Message(), "flow execution failed: exit status 1");
  EXPECT_TRUE(Contains(failed.output, "[3/5] click #go ... FAILED"));

  // No uv on PATH.
  ASSERT_TRUE(base::RemoveAll(bin_.Path("uv")).has_value());
  FlowRun no_uv = RunFlow(ScriptDir(), "http://x", "f.yml", "login");
  ASSERT_TRUE(no_uv.err);
  EXPECT_EQ(no_uv.err->Message(), "uv not found - install from " + sdk::settings::UVInstallURL());

  // No script beside the executable.
  FlowRun no_script = RunFlow(root_.path(), "http://x", "f.yml", "login");
  ASSERT_TRUE(no_script.err);
  EXPECT_EQ(no_script.err->Message(), "run_flow.py not found at " + root_.path() + "/run_flow.py");
}

TEST_F(AdvancedToolsTest, AuditPageStartsInTheBackgroundAwayFromTheTerminalThenTheBrowserOpens) {
  Ship(kAuditIgnoreScript);
  // The server keeps running long after the launch returns.
  Install("uv", "exec sleep 30");
  Install("open");
  // The call must return true even though the uv process is still running.
  ASSERT_TRUE(LaunchAuditIgnoreUI(ScriptDir(), std::chrono::milliseconds(0)));
  EXPECT_EQ(*Args("uv"), (std::vector<std::string>{"run", "--with", "streamlit", "--with", "psycopg2-binary", "--with",
                                                   "pymysql", "--with", "pyyaml", "streamlit", "run",
                                                   ScriptDir() + "/configure_ignore_tables_ui.py", "--server.headless",
                                                   "true", "--server.address", "localhost"}));
  EXPECT_EQ(*Args("open"), (std::vector<std::string>{"http://localhost:8501"}));

  long long pid = 0;
  // A missing or unparsable PID file fails the test instead of probing PID 0.
  ASSERT_TRUE(base::ParseInt(base::Trim(base::ReadFile(bin_.Path("uv.pid")).value_or("")), pid));
  EXPECT_EQ(StateOf(static_cast<pid_t>(pid)), ProcState::kAlive) << "the launch did not wait for the server";
  EXPECT_EQ(base::ReadFile(bin_.Path("uv.fds")).value_or(""), "/dev/null\n/dev/null\n")
      << "the server must not write on the terminal the interface draws on";
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Table-driven. A missing `open` still counts as launched, while a missing uv or script is an
// error. An empty err means the launch is expected to succeed.
TEST_F(AdvancedToolsTest, AuditPageFailures) {
  struct Case {
    const char* name;
    bool script;
    bool uv;
    bool open;
    std::string err;  // empty: launched
  };
  const Case cases[] = {
      {"no open is no failure", true, true, false, ""},
      {"no uv", true, false, true, "uv not found - install from " + sdk::settings::UVInstallURL()},
      {"no script", false, true, true, "UI script not found at " + root_.path() + "/configure_ignore_tables_ui.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"uv", "open"}) (void)base::RemoveAll(bin_.Path(f));
    if (c.uv) Install("uv");
    if (c.open) Install("open");
    // In the "no script" case the directory is root_, which never holds the UI script.
    const std::string dir = c.script ? ScriptDir() : root_.path();
    if (c.script) Ship(kAuditIgnoreScript);
    auto launched = LaunchAuditIgnoreUI(dir, std::chrono::milliseconds(0));
    if (c.err.empty()) {
      EXPECT_TRUE(launched) << launched.error().Message();
    } else {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error().Message(), c.err);
    }
  }
}

// Fixture for the ad-hoc tunnel. It runs the real proxytunnel through a loopback CONNECT proxy to
// an echo server, and is skipped when proxytunnel is absent. InitLogger is needed so the debug log
// under the temporary HOME exists for the log checks.
class AdHocTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sdk::FindProxytunnelPath(sdk::TunnelRules::kLocal)) GTEST_SKIP() << "proxytunnel is not installed";
    ASSERT_TRUE(InitLogger());
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
  // Declared before proxy_env_ so that its address exists when the environment variable is set.
  ConnectProxy proxy_{"vm-7f3a", "kavimlo"};
  ScopedEnv proxy_env_{"TAVRO_LOCAL_PROXY", proxy_.Address()};
  // A nullopt value clears the variable for the test, so no password can come from the
  // environment.
  ScopedEnv password_env_{"TAVRO_PROXY_PASSWORD", std::nullopt};
  TcpEchoServer echo_;
};

TEST_F(AdHocTunnelTest, ListensOnLoopbackOnTheVMPortNumberWhenFree) {
  // The port is free at this moment, so the tunnel can take the VM port number as its local port.
  const int vm_port = sdk::FindFreePort().value();
  // The proxy sends connections for the VM port on to the echo server.
  proxy_.MapPort(vm_port, echo_.port());
  auto tunnel = OpenProxytunnelWithPort("http://localhost:18080/api", "vm-7f3a", vm_port);
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  EXPECT_EQ(tunnel->localPort, vm_port);
  EXPECT_EQ(tunnel->remotePort, vm_port);
  EXPECT_FALSE(ListensBeyondLoopback(tunnel->localPort));

  Socket conn = ConnectLoopback(tunnel->localPort);
  ASSERT_TRUE(conn.valid());
  ASSERT_TRUE(SendAll(conn.fd(), "over the tunnel\n"));
  // The message is exactly 16 bytes, so reading up to 16 bytes returns it whole once it has come
  // back through the tunnel.
  EXPECT_EQ(ReceiveUpTo(conn.fd(), 16, std::chrono::seconds(20)), "over the tunnel\n");

  // The port number is taken now: a second tunnel to it gets another local port.
  auto second = OpenProxytunnelWithPort("http://localhost:18080/api", "vm-7f3a", vm_port);
  ASSERT_TRUE(second) << second.error().Message();
  // The first tunnel still holds the port, so the second one must fall back to another free local
  // port. Its remote port stays the same.
  EXPECT_NE(second->localPort, vm_port);
  EXPECT_EQ(second->remotePort, vm_port);

  const std::string log = base::ReadFile(home_.Path(".tavro/debug.log")).value_or("");
  EXPECT_TRUE(Contains(log, fmt::format("Found free local port: {} (requested: {})", vm_port, vm_port))) << log;
  EXPECT_TRUE(Contains(log, "Using proxy server: " + proxy_.Address() + " (secure: false)")) << log;
  EXPECT_TRUE(Contains(log, "Starting proxytunnel command: [")) << log;
  EXPECT_FALSE(Contains(log, "kavimlo")) << "the proxy password never reaches the log";
  // Each tunnel is killed and waited for, so it is reaped. The test then confirms its PID is gone.
  for (auto* t : {&*tunnel, &*second}) {
    const pid_t pid = t->process->Pid();
    (void)t->process->Kill();
    (void)t->process->Wait();
    EXPECT_TRUE(WaitUntilGone(pid, std::chrono::seconds(5)));
  }
}

// Fixture for root access. MaxRetries 0 means a failing reply produces exactly one request.
class RootAccessTest : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir work_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedCwd cwd_{work_.path()};
  ScriptedHttpServer api_;
  std::shared_ptr<const sdk::TavroClient> client_ =
      sdk::NewClient("key-1", {sdk::WithBaseURL(api_.BaseURL()), sdk::WithRetryConfig({.MaxRetries = 0})});
  // The endpoint path for public ID pub-1 that SetupRootSSH posts to.
  const std::string path_ = "/public-build/vm/pub-1/setup-root-access";
};

TEST_F(RootAccessTest, SendsThePublicKeyBesideThePrivateOne) {
  api_.Script("POST", path_, {Reply(202, "")});
  // The public key is read from the private key's path with .pub added.
  const std::string key = home_.Write(".tavro/ssh_1_key", "private");
  // The surrounding blanks and blank lines must not reach the request body.
  home_.Write(".tavro/ssh_1_key.pub", "  ssh-ed25519 AAAAkey tavro-sandbox-1\n\n");
  ASSERT_TRUE(SetupRootSSH(*client_, "pub-1", key));
  const auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body carries the trimmed key and a timeout of 60.
  EXPECT_EQ(requests[0].body, R"({"ssh_public_key":"ssh-ed25519 AAAAkey tavro-sandbox-1","timeout":60})");
}

// Each failure's message must start with the expected text, and the expected line must be logged.
// A relative or empty private-key path gives a message that names no file.
TEST_F(RootAccessTest, FailuresSayWhatAndAreLogged) {
  api_.Script("POST", path_, {Reply(500, "boom", "text/plain")});
  const std::string key = home_.Write(".tavro/ssh_2_key", "private");
  home_.Write(".tavro/ssh_2_key.pub", "ssh-ed25519 AAAA\n");
  struct Case {
    const char* name;
    std::string private_key;
    std::string err;
    std::string logged;
  };
  const Case cases[] = {
      {"relative key path", ".tavro/ssh_2_key", "failed to read SSH public key from : ", "Failed to read SSH public key: "},
      {"no key path", "", "failed to read SSH public key from : ", "Failed to read SSH public key: "},
      {"no public key file", home_.Path("gone_key"),
       "failed to read SSH public key from " + home_.Path("gone_key.pub") + ": ", "Failed to read SSH public key: "},
      {"refused", key, "failed to set up root SSH access: API error (500): boom",
       "API: SetupRootPassword failed for pub-1: API error (500): boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = SetupRootSSH(*client_, "pub-1", c.private_key);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().Message().starts_with(c.err)) << done.error().Message();
    // The error log is written in the working directory, here work_.
    EXPECT_TRUE(Contains(base::ReadFile(work_.Path("tavro_error.log")).value_or(""), c.logged));
  }
  // Only the "refused" case reaches the server. All the others fail while reading the key.
  EXPECT_EQ(api_.Requests().size(), 1u) << "only a key that was read reaches the platform";
}

}  // namespace
}  // namespace tavro::testing
