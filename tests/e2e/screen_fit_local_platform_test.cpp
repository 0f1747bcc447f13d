// Every screen of the real tavro, in terminals of 80x24, 100x30 and 200x50, against the
// local platform: the main menu, the configuration, the launch menu, the pickers, the
// project-config launch, the form, provisioning (failed and under way), the VM screen and
// its busy view, the dataset selector, the database form, the advanced menu and its two
// forms. At each, the captured pane proves that nothing reaches the window's last column
// but a border or the title bar's fill (a row cut by the terminal would), that the
// header, the key hints and the focused field are in sight, that every menu entry shows,
// and that the SSH command is there whole, wrapped or not.

#include <gtest/gtest.h>

#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "e2e/screen_test_support.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"
#include "tui/style/width.hpp"

namespace tavro::testing {
namespace {

constexpr const char* kFitSeed = R"json({
  "simulators": [
    {"id": 1, "name": "espocrm", "description": "CRM with a description long enough to wrap in a narrow window",
     "img_url": null, "enabled": true, "sim_type": "web", "job_name": null, "internal_app_port": 8080,
     "version_tag": "latest", "image_uri": null}
  ],
  "artifacts": [
    {"simulator": "espocrm", "artifact_id": "art-crm-base", "version": "v1", "dataset": "base",
     "created_at": "2025-01-10T09:00:00Z"}
  ]
})json";

// "base" launches; the second fails while it is provisioned.
constexpr const char* kFitProject =
    "service: shop\n"
    "datasets:\n"
    "  base:\n"
    "    compute: {cpus: 1, memory: 512, disk: 10240}\n"
    "  broken-fail-provision:\n"
    "    compute: {cpus: 1, memory: 512, disk: 10240}\n";

struct Size {
  int width, height;
};

std::string SizeName(const ::testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

bool Decoration(const std::string& row) {
  for (std::string_view end : {"/", "│", "╮", "╯", "─"}) {
    if (row.ends_with(end)) return true;
  }
  return false;
}

class ScreenFitE2ETest : public ::testing::TestWithParam<Size> {
 protected:
  static std::string Unavailable() { return VMTestsUnavailable({"tmux", "proxytunnel", "ssh"}); }

  static void SetUpTestSuite() {
    if (!Unavailable().empty()) return;
    LocalPlatformOptions options;
    options.provision_time = "2s";  // long enough to look at provisioning under way
    options.postgres = false;
    platform_.Start(kFitSeed, options);
  }
  static void TearDownTestSuite() { platform_.Stop(); }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(platform_.Up()) << platform_.Error();
    work_.Write("tavro-config.yml", kFitProject);
    // `aws` waits until the test lets it answer, so the VM screen's busy view can be
    // looked at while Docker on the VM logs in.
    bin_.Write("aws",
               "#!/bin/sh\nwhile [ ! -e \"$HOME/release-aws\" ]; do sleep 0.05; done\nprintf 'token\\n'\n", 0755);
    bin_.Write("code", "#!/bin/sh\nexit 0\n", 0755);
    auto env = platform_->Env();
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", bin_.path() + ":" + (path ? path : "/usr/bin:/bin"));
    env.emplace_back("TAVRO_HEARTBEAT_PERIOD", "1s");
    env.emplace_back("TAVRO_VM_DELETE_TIMEOUT", "5s");
    const Size size = GetParam();
    pane_ = std::make_unique<TmuxPane>(TmuxPaneOptions{
        .width = size.width, .height = size.height, .cwd = work_.path(), .home = home_.path(), .env = env});
    ASSERT_TRUE(pane_->WaitForPrompt()) << pane_->Text();
    pane_->Run(TavroBinary());
  }

  void TearDown() override {
    if (pane_) pane_->Keys({"C-c"});
  }

  // Waits until the screen shows every one of `texts` (whole, though maybe wrapped), then
  // checks the rows from the header down: none reaches the last column but a border or
  // the title bar's fill.
  void ExpectScreen(const std::string& name, const std::vector<std::string>& texts) {
    SCOPED_TRACE(name);
    // One capture is both waited for and checked: between two captures the program may
    // be halfway through drawing (lines printed above the frame, the frame not yet).
    std::vector<std::string> rows;
    const bool shown = Eventually([&] {
      rows = pane_->Screen();
      const std::string squeezed = Squeezed(base::Join(rows, "\n"));
      for (const auto& t : texts) {
        if (squeezed.find(Squeezed(t)) == std::string::npos) return false;
      }
      return true;
    });
    ASSERT_TRUE(shown) << base::Join(rows, "\n");
    const Size size = GetParam();
    // Above the header are the shell and lines printed above the frame, the terminal's.
    std::size_t top = 0;
    while (top < rows.size() && rows[top].find("Tavro Sandbox CLI") == std::string::npos) ++top;
    ASSERT_LT(top, rows.size()) << "the header is out of sight\n" << base::Join(rows, "\n");
    for (std::size_t i = top; i < rows.size(); ++i) {
      const int width = tui::DisplayWidth(rows[i]);
      EXPECT_LE(width, size.width) << rows[i];
      if (width == size.width) {
        EXPECT_TRUE(Decoration(rows[i])) << "cut at the edge:\n" << base::Join(rows, "\n");
      }
    }
  }

  // The row that carries the spinner, or "".
  std::string SpinnerRow() {
    for (const auto& row : pane_->Screen()) {
      for (std::string_view frame : {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"}) {
        if (row.find(frame) != std::string::npos) return row;
      }
    }
    return "";
  }

  // Moves the VM screen's cursor to action `index` and chooses it.
  void Choose(int index) {
    pane_->Keys({"Home"});
    for (int i = 0; i < index; ++i) pane_->Keys({"Down"});
    pane_->Keys({"Enter"});
  }

  static inline SuitePlatform platform_;
  TempDir home_;
  TempDir work_;
  TempDir bin_;
  std::unique_ptr<TmuxPane> pane_;
};

TEST_P(ScreenFitE2ETest, EveryScreenFitsTheWindow) {
  const std::vector<std::string> header = {"Tavro Sandbox CLI", work_.path()};
  auto with = [&](std::vector<std::string> texts) {
    texts.insert(texts.end(), header.begin(), header.end());
    return texts;
  };

  ExpectScreen("main menu", with({"Launch Environment", "Configuration", "Quit", "q quit"}));
  pane_->Keys({"Down", "Enter"});
  ExpectScreen("configuration", with({"API Key:", "Base URL:", platform_->ApiURL(), "Press 'esc' or 'q' to go back"}));
  pane_->Keys({"Escape", "Home", "Enter"});
  const std::vector<std::string> launchMenu = {"Launch Blank VM", "Launch from Tavro Config",
                                               "Resume From Existing Artifact", "Esc: Back to Main Menu"};
  ExpectScreen("launch menu", with(launchMenu));

  // The pickers.
  pane_->Keys({"Down", "Down", "Enter"});
  ExpectScreen("simulator picker", with({"Select Simulator", "espocrm", "Enter: Select • /: Filter • Esc/q: Back"}));
  pane_->Keys({"Enter"});
  ExpectScreen("simulator launch options",
               with({"Simulator: espocrm", "Launch Latest", "By Artifact ID", "Enter: Select • Esc/q: Back"}));
  pane_->Keys({"Down", "Enter"});
  ExpectScreen("artifact picker", with({"Select an Artifact:", "art-crm-base", "Created At",
                                        "↑/↓: Navigate • /: Filter • Enter: Select • Esc: Back"}));
  pane_->Keys({"Escape"});
  ExpectScreen("launch menu again", with(launchMenu));

  // The blank-VM form, field by field, left before it launches anything.
  pane_->Keys({"Home", "Enter"});
  for (const char* field : {"CPU Count", "Memory (MB)", "Disk Space (MB)", "Dataset Name", "Service Name",
                            "Save Configuration", "Create VM"}) {
    ExpectScreen(std::string("form at ") + field, with({"Configure Virtual Machine", field, "esc: launch menu"}));
    if (std::string_view(field) != "Create VM") pane_->Keys({"Enter"});
  }
  pane_->Keys({"Escape"});
  ExpectScreen("launch menu after the form", with(launchMenu));

  // A launch the platform fails: the error, what to do, and how to go back.
  pane_->Keys({"Home", "Down", "Enter"});
  ExpectScreen("project-config launch", with({"Select Dataset", "base", "broken-fail-provision", "Enter: Launch • Esc: Back"}));
  pane_->Keys({"Down", "Enter"});
  ExpectScreen("failed provisioning", with({"❌ VM provisioning failed:", "→ go back with q or esc and launch again",
                                             "q/esc: back"}));
  pane_->Keys({"Escape"});
  ExpectScreen("launch menu after the failure", with(launchMenu));

  // A launch under way: the header and the elapsed time stay, and the spinner is beside
  // a step, not a debug line.
  pane_->Keys({"Home", "Down", "Enter"});
  ExpectScreen("project-config launch again", with({"Select Dataset", "base"}));
  pane_->Keys({"Home", "Enter"});
  ExpectScreen("provisioning", with({"elapsed", "ctrl+c: quit (the VM keeps running)"}));
  ASSERT_TRUE(Eventually([&] { return pane_->Text().find("Monitoring VM provisioning") != std::string::npos ||
                                      pane_->Text().find("Monitoring sandbox setup") != std::string::npos; }));
  EXPECT_EQ(SpinnerRow().find("[DEBUG]"), std::string::npos) << SpinnerRow();

  // The VM screen, busy while Docker on the VM logs in, then ready.
  ExpectScreen("VM screen, busy", with({"Virtual Machine Management", "🔐 Authenticating Docker with AWS ECR...",
                                        "ctrl+c: quit (the VM keeps running)"}));
  home_.Write("release-aws", "");
  const std::vector<std::string> actions = {"Start Service", "Start Tavro Worker", "Connect to Cursor/VSCode",
                                            "Snapshot VM", "Advanced", "Close VM"};
  auto ready = with(actions);
  for (const char* more : {"Virtual Machine Management", "enter: select action • i: focus info • ctrl+c: quit"}) {
    ready.push_back(more);
  }
  ExpectScreen("VM screen", ready);
  EXPECT_TRUE(PanelShows(*pane_, "VM INFORMATION")) << pane_->Text();
  EXPECT_TRUE(PanelShows(*pane_, "SSH:  ssh -F " + home_.Path(".tavro/ssh_1.conf") + " sandbox-1")) << pane_->Text();
  pane_->Keys({"i"});
  ExpectScreen("VM screen, the panel focused", with({"↑/↓: scroll • pgup/pgdn: page • i: focus actions"}));
  pane_->Keys({"i"});
  ExpectScreen("VM screen, the list focused again", ready);

  // Snapshots: the dataset selector, and the database form of a service nothing knows.
  Choose(3);
  ExpectScreen("dataset selector", with({"Select Dataset for Snapshot", "base", "broken-fail-provision",
                                         "Refresh Datasets", "esc: back"}));
  pane_->Keys({"Enter"});
  for (const char* field : {"Database Type:", "Username:", "Password:", "Port:", "Database Names:"}) {
    ExpectScreen(std::string("database form at ") + field,
                 with({"Enter Database Info for 'shop'", field, "esc: back without a snapshot"}));
    pane_->Keys({"Tab"});
  }
  pane_->Keys({"Escape"});
  ExpectScreen("VM screen after the form", with(actions));

  // The advanced menu shows all its entries; its two forms.
  const std::vector<std::string> advanced = {"Authenticate ECR", "Open Proxytunnel", "Audit Ignore UI", "Run Flow",
                                             "Get State", "Create Checkpoint", "Set up root SSH", "Back",
                                             "esc: back to the VM screen"};
  Choose(4);
  ExpectScreen("advanced menu", with(advanced));
  pane_->Keys({"Down", "Down", "Down", "Enter"});
  for (const char* field : {"Target URL:", "Flow File Path:", "Flow Name:"}) {
    ExpectScreen(std::string("flow form at ") + field, with({"Run Flow Configuration", field, "esc: back"}));
    pane_->Keys({"Tab"});
  }
  pane_->Keys({"Escape"});
  ExpectScreen("VM screen after the flow form", with(actions));
  Choose(4);
  ExpectScreen("advanced menu again", with(advanced));
  pane_->Keys({"Down", "Enter"});
  ExpectScreen("tunnel port form", with({"Enter Remote Port for Proxytunnel", "Remote port:", "enter: open tunnel"}));
  pane_->Keys({"Escape"});
  ExpectScreen("VM screen after the port form", with(actions));

  // Start Service cannot find the VM's dataset under another name: the error and its step.
  work_.Write("tavro-config.yml", "service: shop\ndatasets:\n  other:\n    compute: {cpus: 1}\n");
  Choose(0);
  EXPECT_TRUE(WaitForPanel(*pane_, "❌ Dataset 'base' not found in tavro-config.yml")) << pane_->Text();
  EXPECT_TRUE(PanelShows(*pane_, "→ launch the VM again with Save Configuration set to Yes, or add a dataset named "
                                 "'base' under 'datasets:' in tavro-config.yml"))
      << pane_->Text();
  ExpectScreen("VM screen after the failed check", with(actions));

  Choose(5);
  ExpectScreen("main menu after Close VM", with({"Launch Environment"}));
}

INSTANTIATE_TEST_SUITE_P(Windows, ScreenFitE2ETest, ::testing::Values(Size{80, 24}, Size{100, 30}, Size{200, 50}),
                         SizeName);

}  // namespace
}  // namespace tavro::testing
