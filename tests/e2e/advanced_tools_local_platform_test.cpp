// The advanced VM tools with the real tavro in a terminal against the local platform,
// on one VM provisioned through the launch screens: an ad-hoc tunnel carrying a real
// PostgreSQL login, the environment state saved under states/, flows run through a
// stand-in `uv`, the audit-ignore page started through `uv` and shown through a stand-in
// `open`, and root SSH access proven with `ssh -F`; Close VM then ends the tunnel.
// tavro runs from a copy in a directory whose name holds a blank and both quotes, with
// the scripts beside it, as an install would place them.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "sdk/settings.hpp"
#include "sdk/utils/sql_handle.hpp"
#include "support/local_platform.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_state.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"
#include "e2e/screen_test_support.hpp"
#include "vm_session.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

constexpr const char* kProject =
    "service: bugsink\n"
    "datasets:\n"
    "  base:\n"
    "    compute: {cpus: 1, memory: 512, disk: 10240}\n"
    "    metadata: {name: Tools, flows_path: \"flows dir/main.yml\"}\n"
    "    listeners:\n"
    "      db: {type: db, db_type: postgresql, db_user: shop, db_password: \"pg se'cret\", db_database: shop,"
    " db_port: 5432}\n";

const std::string kUVPage = "https://uv.test/";

// Records each call's arguments (NUL-ended) in <bin>/calls/<name>.<pid>; `uv` prints a
// flow report and fails while <bin>/uv.fail exists.
std::string StandIn(const std::string& name) {
  std::string script =
      "#!/bin/sh\n"
      "d=\"$(dirname \"$0\")\"\n"
      "rec=\"$d/calls/" + name + ".$$\"\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$rec.tmp\"\n"
      "mv \"$rec.tmp\" \"$rec\"\n";
  if (name == "uv") {
    script +=
        "if [ -e \"$d/uv.fail\" ]; then echo '[1/1] click #go ... FAILED (0.50s): no such element'; exit 1; fi\n"
        "echo '[1/1] open / ... ok (0.10s)'\n";
  }
  return script;
}

class AdvancedToolsE2ETest : public ::testing::TestWithParam<WindowSize> {
 protected:
  static std::string Unavailable() {
    if (auto why = VmSession::Unavailable(); !why.empty()) return why;
    return base::LookPath("tmux") ? "" : "tmux is not installed";
  }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    auto started = LocalPlatform::Start();
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
    if (platform_->Local("status")["databases"]["postgresql"]["state"] == "unavailable") {
      GTEST_SKIP() << "PostgreSQL is not installed";
    }
    for (const char* name : {"uv", "open"}) bin_.Write(name, StandIn(name), 0755);
    ASSERT_TRUE(base::MkdirAll(bin_.Path("calls"), 0755));
    // The installed copy: tavro, its module and both scripts in a directory with a blank
    // and quotes.
    ASSERT_TRUE(base::MkdirAll(install_dir_, 0755));
    for (const std::string& file : {std::string("tavro"), std::string("tavro-deferred.so"), std::string("run_flow.py"),
                                    std::string("configure_ignore_tables_ui.py")}) {
      auto copied = base::Run({.args = {"cp", "-p", base::JoinPath(BuildDir(), file), install_dir_}});
      ASSERT_TRUE(copied && copied->status.Success()) << file;
    }
    work_.Write("tavro-config.yml", kProject);
  }

  // The recorded calls of a stand-in since the last ClearCalls, each its argument list.
  std::vector<std::vector<std::string>> Calls(const std::string& name) {
    std::vector<std::vector<std::string>> calls;
    auto listing = base::Run({.args = {"ls", bin_.Path("calls")}, .capture = base::Capture::kStdoutOnly});
    for (const auto& file : base::Fields(listing ? listing->output : "")) {
      if (!file.starts_with(name + ".") || file.ends_with(".tmp")) continue;
      const std::string text = base::ReadFile(bin_.Path("calls/" + file)).value_or("");
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
        args.push_back(text.substr(start, nul - start));
      }
      calls.push_back(args);
    }
    return calls;
  }
  void ClearCalls() { ASSERT_TRUE(base::RemoveAll(bin_.Path("calls")) && base::MkdirAll(bin_.Path("calls"), 0755)); }

  std::string DebugLog() { return base::ReadFile(home_.Path(".tavro/debug.log")).value_or(""); }

  // Waits for the VM screen to be ready for a key (no work running).
  static void WaitReady(TmuxPane& pane) {
    ASSERT_TRUE(pane.WaitForText("enter: select action • i: focus info")) << pane.Text();
  }
  // Waits until the VM panel holds `text` (wrapped as the window needs), the screen free.
  static void WaitForStatus(TmuxPane& pane, const std::string& text) {
    WaitReady(pane);
    ASSERT_TRUE(WaitForPanel(pane, text)) << pane.Text();
  }
  // From the VM screen (its cursor on "Advanced"), the advanced menu's item `index`.
  static void Advanced(TmuxPane& pane, int index) {
    WaitReady(pane);
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText("Advanced VM Management")) << pane.Text();
    for (int i = 0; i < index; ++i) pane.Keys({"Down"});
    pane.Keys({"Enter"});
  }
  // Runs a flow from the flow form with `path` and `name` typed over the defaults.
  static void RunFlow(TmuxPane& pane, const std::string& path, const std::string& name,
                      const std::string& default_path = "") {
    Advanced(pane, 3);
    ASSERT_TRUE(pane.WaitForText("Run Flow Configuration")) << pane.Text();
    // The dataset's flows file, joined to the project directory.
    if (!default_path.empty()) {
      EXPECT_TRUE(pane.WaitForText(default_path)) << pane.Text();
    }
    pane.Keys({"Tab", "C-u"});
    pane.Type(path);
    pane.Keys({"Tab", "C-u"});
    pane.Type(name);
    pane.Keys({"Enter"});
  }

  std::unique_ptr<LocalPlatform> platform_;
  TempDir home_;
  TempDir work_;
  TempDir bin_;
  TempDir root_;
  const std::string install_dir_ = root_.Path("inst dir 'it\"s'");
};

TEST_P(AdvancedToolsE2ETest, EveryToolAgainstOneVM) {
  std::vector<std::pair<std::string, std::string>> env = platform_->Env();
  const char* path = std::getenv("PATH");
  env.emplace_back("PATH", bin_.path() + ":" + (path ? path : "/usr/bin:/bin"));
  env.emplace_back("TAVRO_UV_INSTALL_URL", kUVPage);  // short enough for one row of the panel
  TmuxPane pane(TmuxPaneOptions{
      .width = GetParam().width, .height = GetParam().height, .cwd = work_.path(), .home = home_.path(), .env = env});
  ASSERT_TRUE(pane.WaitForPrompt()) << pane.Text();
  const std::string tavro = base::JoinPath(install_dir_, "tavro");
  pane.Run(base::ShellQuote(tavro));
  ASSERT_TRUE(pane.WaitForText("Main Menu")) << pane.Text();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("Launch Options")) << pane.Text();
  pane.Keys({"Down", "Enter"});  // Launch from Tavro Config
  ASSERT_TRUE(pane.WaitForText("CPUs: 1, Memory: 512MB, Disk: 10240MB")) << pane.Text();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("Virtual Machine Management")) << pane.Text();
  const json vms = platform_->Local("vms");
  ASSERT_EQ(vms.size(), 1u);
  const std::string public_id = vms[0]["public_id"];
  WaitReady(pane);
  pane.Keys({"Down", "Down", "Down", "Down"});  // the list's cursor stays on "Advanced" from now on

  // 1. A tunnel to the VM's PostgreSQL, on 127.0.0.1 only, carrying a real login.
  Advanced(pane, 1);
  ASSERT_TRUE(pane.WaitForText("Enter Remote Port for Proxytunnel")) << pane.Text();
  pane.Type("5432");
  pane.Keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "✓ Proxytunnel: 127.0.0.1:"));
  std::smatch port_match, pid_match;
  const std::string log = DebugLog();
  ASSERT_TRUE(std::regex_search(log, port_match, std::regex(R"(Found free local port: (\d+) \(requested: 5432\))")));
  ASSERT_TRUE(std::regex_search(log, pid_match, std::regex(R"(Proxytunnel started successfully with PID: (\d+))")));
  const int local_port = std::stoi(port_match[1]);
  const pid_t tunnel_pid = std::stoi(pid_match[1]);
  EXPECT_TRUE(WaitForPanel(pane, fmt::format("127.0.0.1:{} → remote:5432", local_port))) << pane.Text();
  EXPECT_FALSE(ListensBeyondLoopback(local_port));
  {
    auto db = sdk::OpenPostgres({"127.0.0.1", local_port, "shop", "pg se'cret", "shop"},
                                base::Context::WithTimeout({}, std::chrono::seconds(30)));
    ASSERT_TRUE(db) << db.error().Message();
    EXPECT_TRUE((*db)->Ping());
  }

  // 2. The environment state, saved under states/ as the platform holds it.
  Advanced(pane, 4);
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "✅ Simulator state retrieved:"));
  // The one state file there is, which the panel names (wrapped as the window needs).
  auto listing = base::Run({.args = {"ls", work_.Path("states")}, .capture = base::Capture::kStdoutOnly});
  const auto files = base::Fields(listing ? listing->output : "");
  ASSERT_EQ(files.size(), 1u);
  const std::string relative = "states/" + files[0];
  EXPECT_TRUE(PanelShows(pane, "📄 Saved to: " + relative)) << pane.Text();
  EXPECT_TRUE(PanelShows(pane, "💡 View with: cat " + relative)) << pane.Text();
  const auto saved = base::ReadFile(work_.Path(relative));
  ASSERT_TRUE(saved) << relative;
  const json platform_state = platform_->Local("vms/" + public_id)["env_state"]["state"];
  EXPECT_EQ(json::parse(*saved), platform_state);
  EXPECT_TRUE(relative.starts_with("states/state-" + public_id.substr(0, 8) + "-")) << relative;
  EXPECT_TRUE(PanelShows(pane, fmt::format("📊 Lines: {}", std::count(saved->begin(), saved->end(), '\n') + 1)));

  // 3. Flows: each value one argument of uv, in order; a failing run; no uv; no script.
  ClearCalls();
  const std::string flow_path = "my flows/it's \"x\".yml";
  const std::string flow_name = "sign \"up\" it's";
  RunFlow(pane, flow_path, flow_name, work_.Path("flows dir/main.yml"));
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "✅ Flow executed successfully"));
  EXPECT_TRUE(PanelShows(pane, "[1/1] open / ... ok (0.10s)")) << pane.Text();
  std::smatch url_match;
  const std::string record = base::ReadFile(work_.Path(".sandbox.yaml")).value_or("");
  ASSERT_TRUE(std::regex_search(record, url_match, std::regex(R"(\nurl: (\S+)\n)"))) << record;
  const std::string vm_url = url_match[1];
  const auto flow_calls = Calls("uv");
  ASSERT_EQ(flow_calls.size(), 1u);
  EXPECT_EQ(flow_calls[0], (std::vector<std::string>{"run", "--with", "playwright", "--with", "pyyaml", "--with",
                                                     "pydantic", "python", install_dir_ + "/run_flow.py", "--url",
                                                     vm_url, "--flow-file", flow_path, "--flow-name", flow_name}));

  bin_.Write("uv.fail", "");
  RunFlow(pane, "f.yml", "login");
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "❌ Flow execution failed: flow execution failed: exit status 1"));
  EXPECT_TRUE(PanelShows(pane, "[1/1] click #go ... FAILED (0.50s): no such element")) << pane.Text();

  ASSERT_EQ(::rename(bin_.Path("uv").c_str(), bin_.Path("uv.off").c_str()), 0);
  RunFlow(pane, "f.yml", "login");
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "❌ Flow execution failed: uv not found - install from " + kUVPage));
  ASSERT_EQ(::rename(bin_.Path("uv.off").c_str(), bin_.Path("uv").c_str()), 0);
  ASSERT_TRUE(base::RemoveAll(bin_.Path("uv.fail")));

  const std::string flow_script = install_dir_ + "/run_flow.py";
  ASSERT_EQ(::rename(flow_script.c_str(), (flow_script + ".off").c_str()), 0);
  RunFlow(pane, "f.yml", "login");
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "❌ Flow execution failed: run_flow.py not found at " + flow_script));
  ASSERT_EQ(::rename((flow_script + ".off").c_str(), flow_script.c_str()), 0);

  // 4. The audit-ignore page: the script beside the executable, then the browser.
  ClearCalls();
  Advanced(pane, 2);
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "✅ Audit Ignore UI launched at http://localhost:8501"));
  const auto uv_calls = Calls("uv");
  ASSERT_EQ(uv_calls.size(), 1u);
  EXPECT_EQ(uv_calls[0], (std::vector<std::string>{"run", "--with", "streamlit", "--with", "psycopg2-binary", "--with",
                                                   "pymysql", "--with", "pyyaml", "streamlit", "run",
                                                   install_dir_ + "/configure_ignore_tables_ui.py",
                                                   "--server.headless", "true", "--server.address", "localhost"}));
  EXPECT_EQ(Calls("open"), (std::vector<std::vector<std::string>>{{"http://localhost:8501"}}));

  // 5. Root SSH access: ssh -F logs in as root; a second attempt only warns.
  Advanced(pane, 6);
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "✓ Root SSH password configured!"));
  const std::string ssh_config = home_.Path(".tavro/ssh_1.conf");
  const std::string block = base::ReadFile(ssh_config).value_or("");
  EXPECT_NE(block.find("    User root\n"), std::string::npos) << block;
  EXPECT_NE(block.find("    # Password: " + sdk::settings::VMRootPassword() + "\n"), std::string::npos) << block;
  // Standard output only: the tunnel and ssh speak on standard error.
  auto whoami =
      base::Run({.args = {"ssh", "-F", ssh_config, "sandbox-1", "id", "-un"}, .capture = base::Capture::kStdoutOnly});
  ASSERT_TRUE(whoami);
  EXPECT_EQ(base::Trim(whoami->output), "root") << whoami->output;
  Advanced(pane, 6);
  ASSERT_NO_FATAL_FAILURE(WaitForStatus(pane, "Root SSH password is already configured"));

  // Close VM ends the tunnel.
  WaitReady(pane);
  pane.Keys({"Down", "Enter"});
  ASSERT_TRUE(pane.WaitForText("Main Menu")) << pane.Text();
  EXPECT_TRUE(WaitUntilGone(tunnel_pid, std::chrono::seconds(10))) << "the tunnel outlived its VM";
  EXPECT_FALSE(ConnectLoopback(local_port).valid());
  pane.Keys({"C-c"});
  EXPECT_TRUE(pane.WaitForPrompt()) << pane.Text();
}

// A wide window, where both panels show whole, and the smallest usual one.
INSTANTIATE_TEST_SUITE_P(Windows, AdvancedToolsE2ETest, ::testing::Values(WindowSize{140, 60}, WindowSize{80, 24}),
                         WindowSizeName);

}  // namespace
}  // namespace tavro::testing
