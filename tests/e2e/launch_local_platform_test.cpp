// Launching VMs with the real tavro in a terminal against the local platform: the blank
// form, saving the configuration, a dataset of tavro-config.yml, an artifact, and the
// failures the platform can be told to produce. The platform's records, the files on
// disk and `ssh -F` prove each outcome. One platform serves the whole suite; each test
// has its own HOME and project directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/project/tavro_config_edit.hpp"
#include "cli/screens/vm_config_form.hpp"
#include "sdk/models/codec.hpp"
#include "e2e/screen_test_support.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Two enabled simulators and a disabled one; the second artifact's dataset makes the
// platform refuse root access.
constexpr const char* kSeed = R"json({
  "simulators": [
    {"id": 1, "name": "espocrm", "description": "CRM", "img_url": null, "enabled": true, "sim_type": "web",
     "job_name": null, "internal_app_port": 8080, "version_tag": "latest", "image_uri": null},
    {"id": 2, "name": "retired", "description": "gone", "img_url": null, "enabled": false, "sim_type": "web",
     "job_name": null, "internal_app_port": null, "version_tag": "0.1", "image_uri": null},
    {"id": 3, "name": "bugsink", "description": null, "img_url": null, "enabled": true, "sim_type": "web",
     "job_name": null, "internal_app_port": 8000, "version_tag": "1.4.0", "image_uri": null}
  ],
  "artifacts": [
    {"simulator": "espocrm", "artifact_id": "art-crm-base", "version": "v1", "dataset": "base",
     "created_at": "2025-01-10T09:00:00Z"},
    {"simulator": "espocrm", "artifact_id": "art-crm-sales", "version": "v2", "dataset": "sales",
     "created_at": "2025-02-14T16:30:00Z"},
    {"simulator": "espocrm", "artifact_id": "art-crm-noroot", "version": "v3", "dataset": "base-fail-root",
     "created_at": "2025-03-01T12:00:00Z"}
  ]
})json";

// What a form left at its defaults configures.
sdk::SimConfigDataset DefaultDataset() { return cli::buildConfig(std::nullopt, 1, 512, 10240); }

class LaunchTest : public ::testing::TestWithParam<WindowSize> {
 protected:
  static std::string Unavailable() { return VMTestsUnavailable({"tmux", "proxytunnel", "ssh"}); }

  static void SetUpTestSuite() {
    if (!Unavailable().empty()) return;
    seed_dir_ = new TempDir();
    const std::string seed = seed_dir_->Write("seed.json", kSeed);
    LocalPlatformOptions options;
    options.provision_time = "1s";  // long enough to watch the phases
    options.postgres = false;
    options.extra_args = {"--seed", seed};
    auto started = LocalPlatform::Start(options);
    if (started) platform_ = started->release();
    else start_error_ = new std::string(started.error().Message());
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
    delete seed_dir_;
    delete start_error_;
  }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NE(platform_, nullptr) << (start_error_ ? *start_error_ : "");
  }

  // tavro in a pane of the test's size, its HOME and working directory this test's own;
  // `launcher` goes before the program on the command line.
  std::unique_ptr<TmuxPane> Start(const std::string& launcher = "") {
    auto pane = std::make_unique<TmuxPane>(TmuxPaneOptions{.width = GetParam().width,
                                                           .height = GetParam().height,
                                                           .cwd = work_.path(),
                                                           .home = home_.path(),
                                                           .env = platform_->Env()});
    EXPECT_TRUE(pane->WaitForPrompt()) << pane->Text();
    pane->Run(launcher + TavroBinary());
    EXPECT_TRUE(pane->WaitForText("Main Menu")) << pane->Text();
    pane->Keys({"Enter"});
    EXPECT_TRUE(pane->WaitForText("Launch Options")) << pane->Text();
    return pane;
  }

  // Fills the blank-VM form: defaults for the numbers, then the names and the choice.
  static void SubmitForm(TmuxPane& pane, const std::string& dataset = "", const std::string& service = "",
                         bool save = false) {
    pane.Keys({"Enter"});  // Launch Blank VM
    ASSERT_TRUE(pane.WaitForText("Configure Virtual Machine")) << pane.Text();
    pane.Keys({"Enter", "Enter", "Enter"});
    if (!dataset.empty()) pane.Type(dataset);
    pane.Keys({"Enter"});
    if (!service.empty()) pane.Type(service);
    pane.Keys({"Enter"});
    if (save) pane.Type("y");
    pane.Keys({"Enter", "Enter"});
  }

  // From the simulator picker: espocrm's launch options, then its artifacts.
  static void OpenArtifactsOfTheFirstSimulator(TmuxPane& pane) {
    ASSERT_TRUE(pane.WaitForText("> espocrm")) << pane.Text();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText("By Artifact ID")) << pane.Text();
    pane.Keys({"Down", "Enter"});
    ASSERT_TRUE(pane.WaitForText("art-crm-noroot")) << pane.Text();
  }

  static json Vm(const std::string& public_id) { return platform_->Local("vms/" + public_id); }
  static std::size_t VmCount() { return VmsSince(0).size(); }
  // The VMs created since `before` VMs existed.
  static std::vector<json> VmsSince(std::size_t before) {
    const json vms = platform_->Local("vms");
    std::vector<json> out;
    for (std::size_t i = before; vms.is_array() && i < vms.size(); ++i) out.push_back(vms[i]);
    return out;
  }

  base::CommandResult Ssh(const std::string& config, const std::string& host) {
    auto r = base::Run({.args = {"ssh", "-F", config, host, "true"}, .capture = base::Capture::kCombined});
    return r ? *r : base::CommandResult{.status = {}, .output = r.error().Message()};
  }

  // The .sandbox.yaml the root writes when the VM screen opens ("" until then).
  std::string SandboxFile() const { return base::ReadFile(work_.Path(".sandbox.yaml")).value_or(""); }

  static inline LocalPlatform* platform_ = nullptr;
  static inline TempDir* seed_dir_ = nullptr;
  static inline std::string* start_error_ = nullptr;
  TempDir home_;
  TempDir work_;
};

TEST_P(LaunchTest, ABlankVMWithTheFormsDefaultsIsReadyForSSH) {
  const std::size_t before = VmCount();
  auto pane = Start();
  SubmitForm(*pane);
  ASSERT_TRUE(pane->WaitForText(" elapsed")) << pane->Text();
  // In a short window earlier lines went above the frame, into the pane's history.
  ASSERT_TRUE(Seen(*pane, "Allocating VM resources: 1 CPUs, 512 MB memory, 10240 MB disk")) << History(*pane);
  ASSERT_TRUE(pane->WaitForText("✓ Sandbox setup complete! (took ")) << pane->Text();
  EXPECT_EQ(pane->Text().find(" elapsed"), std::string::npos) << "the stopwatch stopped";
  // On the screen, or above the VM screen once it has taken the frame.
  for (const char* line : {"✓ Starting VM creation...", "✓ Creating VM via API...", "✓ Monitoring VM provisioning...",
                           "✓ Calling setup-sandbox API...", "✓ Monitoring sandbox setup...", "✓ Sandbox ready",
                           "✓ SSH configured: ssh -F "}) {
    EXPECT_TRUE(Seen(*pane, line)) << line << "\n" << History(*pane);
  }
  // The VM screen follows, a second later.
  ASSERT_TRUE(pane->WaitForText(kVMScreenHelp)) << pane->Text();

  const auto vms = VmsSince(before);
  ASSERT_EQ(vms.size(), 1u);
  const json vm = Vm(vms[0]["public_id"]);
  EXPECT_EQ(vm["alias"], "sandbox");
  EXPECT_EQ(vm["dataset"], "base");
  EXPECT_EQ(vm["service"], "");
  EXPECT_EQ(vm["sandbox_timeout"], 7200);
  EXPECT_EQ(vm["status"], "running");
  ASSERT_EQ(vm["setups"].size(), 1u);
  const std::string key = home_.Path(".tavro/ssh_1_key");
  const auto public_key = base::Fields(base::ReadFile(key + ".pub").value_or(""));
  ASSERT_EQ(public_key.size(), 3u);
  EXPECT_EQ(public_key[2], "tavro-sandbox-1");
  EXPECT_NE(vm["authorized_keys"]["tavro"].dump().find(public_key[1]), std::string::npos) << vm.dump(2);

  EXPECT_EQ(FileMode(key), 0600u);
  EXPECT_EQ(FileMode(key + ".pub"), 0644u);
  const std::string config = home_.Path(".tavro/ssh_1.conf");
  EXPECT_EQ(FileMode(config), 0600u);
  ASSERT_TRUE(Eventually([&] { return base::Exists(work_.Path(".sandbox.yaml")); }));
  const std::string record = SandboxFile();
  EXPECT_NE(record.find("public_id: " + vm["public_id"].get<std::string>()), std::string::npos) << record;
  EXPECT_NE(record.find("ssh_host: sandbox-1"), std::string::npos) << record;
  EXPECT_EQ(record.find("artifact_id"), std::string::npos) << record;

  const auto ssh = Ssh(config, "sandbox-1");
  EXPECT_TRUE(ssh.status.Success()) << ssh.output;
  pane->Keys({"C-c"});
  EXPECT_TRUE(pane->WaitForPrompt()) << pane->Text();
}

TEST_P(LaunchTest, SaveConfigurationNeverLosesAProjectFile) {
  // An empty directory: the new file.
  {
    auto pane = Start();
    SubmitForm(*pane, "", "", true);
    ASSERT_TRUE(Eventually([&] { return base::Exists(work_.Path("tavro-config.yml")); })) << pane->Text();
    EXPECT_EQ(base::ReadFile(work_.Path("tavro-config.yml")).value_or(""),
              sdk::EncodeYAML(sdk::TavroConfig{"my-service", {{"base", DefaultDataset()}}}));
    ASSERT_TRUE(Seen(*pane, "Creating VM via API...")) << History(*pane);
    pane->Keys({"C-c"});
    ASSERT_TRUE(pane->WaitForPrompt()) << pane->Text();
  }
  // A file of the user's: two datasets, a key tavro does not know, comments.
  const std::string mine =
      "# the shop's simulator\n"
      "service: shop\n"
      "owner: web-team   # who to ask\n"
      "datasets:\n"
      "  base:\n"
      "    compute: {cpus: 2, memory: 2048, disk: 20480}\n"
      "  sales:\n"
      "    compute: {cpus: 1, memory: 1024, disk: 10240}\n";
  {
    work_.Write("tavro-config.yml", mine);
    auto pane = Start();
    SubmitForm(*pane, "qa", "", true);
    ASSERT_TRUE(Seen(*pane, "Creating VM via API...")) << History(*pane);
    const auto want = cli::AddDatasetToYAML(mine, "qa", DefaultDataset(), "");
    ASSERT_TRUE(want);
    const std::string text = base::ReadFile(work_.Path("tavro-config.yml")).value_or("");
    EXPECT_EQ(text, want->text);
    EXPECT_TRUE(text.starts_with(mine)) << text;
    pane->Keys({"C-c"});
    ASSERT_TRUE(pane->WaitForPrompt()) << pane->Text();
  }
  // A name the file has already: the file stays as it is and the screen says so.
  {
    work_.Write("tavro-config.yml", mine);
    auto pane = Start();
    SubmitForm(*pane, "sales", "crm", true);
    ASSERT_TRUE(Seen(*pane, "⚠️  dataset 'sales' already in tavro-config.yml, not saved")) << History(*pane);
    EXPECT_EQ(base::ReadFile(work_.Path("tavro-config.yml")).value_or(""), mine);
    pane->Keys({"C-c"});
    ASSERT_TRUE(pane->WaitForPrompt()) << pane->Text();
  }
}

TEST_P(LaunchTest, ADatasetOfTheProjectFileShowsItsDatabasePasswordOnlyMasked) {
  work_.Write("tavro-config.yml",
              "service: shop\n"
              "datasets:\n"
              "  base:\n"
              "    compute: {cpus: 1, memory: 512, disk: 10240}\n"
              "    metadata: {name: Shop}\n"
              "    listeners:\n"
              "      db: {type: db, db_type: postgresql, db_user: shop, db_password: pg-secret-123, "
              "db_database: shop, db_port: 5432}\n");
  const std::size_t before = VmCount();
  auto pane = Start();
  pane->Keys({"Down", "Enter"});  // Launch from Tavro Config
  ASSERT_TRUE(pane->WaitForText("CPUs: 1, Memory: 512MB, Disk: 10240MB")) << pane->Text();
  pane->Keys({"Enter"});
  ASSERT_TRUE(Seen(*pane, "Starting VM creation for dataset: base...")) << History(*pane);
  ASSERT_TRUE(pane->WaitForText("✓ Sandbox setup complete! (took ")) << pane->Text();
  const std::string seen = History(*pane);
  EXPECT_EQ(seen.find("pg-secret-123"), std::string::npos) << seen;
  EXPECT_TRUE(Seen(*pane, "\"db_password\": \"********\"")) << seen;
  EXPECT_TRUE(Seen(*pane, "=== API REQUEST PAYLOAD ===")) << "the request copy printed above the frame";

  const auto vms = VmsSince(before);
  ASSERT_EQ(vms.size(), 1u);
  EXPECT_EQ(vms[0]["alias"], "Shop");
  EXPECT_EQ(vms[0]["service"], "shop");
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_P(LaunchTest, AnArtifactChosenInThePickersStartsAVMRootCanEnter) {
  const std::size_t before = VmCount();
  auto pane = Start();
  pane->Keys({"Down", "Down", "Enter"});  // Resume From Existing Artifact
  ASSERT_TRUE(pane->WaitForText("Select Simulator")) << pane->Text();
  ASSERT_TRUE(pane->WaitForText("bugsink")) << pane->Text();
  std::string text = pane->Text();
  EXPECT_NE(text.find("Type: web • Version: 1.4.0"), std::string::npos) << text;
  EXPECT_EQ(text.find("retired"), std::string::npos) << "disabled simulators are hidden";
  OpenArtifactsOfTheFirstSimulator(*pane);
  pane->Type("/");
  pane->Type("SALES");
  ASSERT_TRUE(pane->WaitFor([](const std::string& t) {
    return t.find("art-crm-sales") != std::string::npos && t.find("art-crm-base") == std::string::npos;
  })) << pane->Text();
  pane->Keys({"Enter", "Enter"});
  ASSERT_TRUE(pane->WaitForText("✓ Sandbox setup complete! (took ")) << pane->Text();
  EXPECT_TRUE(Seen(*pane, "Root SSH access configured")) << History(*pane);
  EXPECT_TRUE(Seen(*pane, "✓ VM ready!")) << History(*pane);

  const auto vms = VmsSince(before);
  ASSERT_EQ(vms.size(), 1u);
  const json vm = Vm(vms[0]["public_id"]);
  EXPECT_EQ(vm["artifact_id"], "art-crm-sales");
  EXPECT_EQ(vm["dataset"], "sales");
  EXPECT_EQ(vm["alias"], "espocrm");
  EXPECT_TRUE(vm["setups"].empty()) << "an artifact's VM gets root access, not the dataset setup";
  EXPECT_EQ(vm["root_access"].size(), 1u);
  ASSERT_TRUE(Eventually([&] { return SandboxFile().find("artifact_id: art-crm-sales") != std::string::npos; }));
  const auto ssh = Ssh(home_.Path(".tavro/ssh_1.conf"), "sandbox-1");
  EXPECT_TRUE(ssh.status.Success()) << ssh.output;
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_P(LaunchTest, FailuresThePlatformReportsEndTheLaunchAndLeaveNoVM) {
  struct Case {
    std::string dataset;
    std::string line;        // how the failure line starts (its first row at 80 columns)
    bool vm_made;            // the VM existed and must be deleted
    std::string error_file;  // what setup_error.txt starts with ("" for none)
  };
  const std::vector<Case> cases = {
      {"base-fail-create", "❌ VM provisioning failed: API error (400):", false, ""},
      {"base-fail-provision", "❌ VM provisioning failed: VM provisioning failed:", true, ""},
      {"base-fail-setup", "❌ Sandbox setup failed: Sandbox setup failed", true,
       "Sandbox setup failed: Sandbox setup failed (local platform: scripted failure fail-setup)"},
      {"base-fail-setup-run", "❌ Sandbox setup failed: operation error:", true,
       "Sandbox setup failed: operation error: dataset could not be applied"},
  };

  auto pane = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataset);
    (void)base::RemoveFile(work_.Path("setup_error.txt"));
    const std::size_t before = VmCount();
    SubmitForm(*pane, c.dataset);
    ASSERT_TRUE(pane->WaitForText(c.line)) << pane->Text();
    const auto vms = VmsSince(before);
    if (c.vm_made) {
      ASSERT_EQ(vms.size(), 1u);
      const std::string id = vms[0]["public_id"];
      ASSERT_TRUE(pane->WaitForText("✓ VM " + id + " deleted; its local files removed")) << pane->Text();
      EXPECT_EQ(Vm(id)["status"], "deleted");
      // Nothing of the VM is left: no key pair, SSH configuration, pass file or record.
      EXPECT_EQ(FilesUnder(home_.Path(".tavro")), std::vector<std::string>{"debug.log"});
      EXPECT_FALSE(base::Exists(home_.Path(".ssh/config")));
    } else {
      EXPECT_TRUE(vms.empty());
      EXPECT_EQ(pane->Text().find("Deleting VM"), std::string::npos);
    }
    if (c.error_file.empty()) {
      EXPECT_FALSE(base::Exists(work_.Path("setup_error.txt")));
    } else {
      ASSERT_TRUE(Eventually([&] { return base::Exists(work_.Path("setup_error.txt")); }));
      EXPECT_TRUE(base::ReadFile(work_.Path("setup_error.txt")).value_or("").starts_with(c.error_file));
    }
    EXPECT_EQ(pane->Text().find(" elapsed"), std::string::npos);
    // Back to the launch menu; the next launch starts on a fresh form.
    pane->Keys({"Escape"});
    ASSERT_TRUE(pane->WaitForText("Launch Options")) << pane->Text();
  }
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_P(LaunchTest, RootAccessRefusedForLackOfRightsStillEndsReady) {
  auto pane = Start();
  pane->Keys({"Down", "Down", "Enter"});
  OpenArtifactsOfTheFirstSimulator(*pane);
  pane->Type("/noroot");
  pane->Keys({"Enter", "Enter"});
  ASSERT_TRUE(pane->WaitForText("✓ Sandbox setup complete! (took ")) << pane->Text();
  // However the window wrapped the lines, and once the VM screen has taken the frame too.
  ASSERT_TRUE(pane->WaitForText(kVMScreenHelp)) << pane->Text();
  EXPECT_TRUE(SeenWhole(*pane, "⚠️  Root SSH setup not available (requires authorized organization)"))
      << History(*pane);
  EXPECT_TRUE(Seen(*pane, "✓ VM ready!")) << History(*pane);
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

TEST_P(LaunchTest, WithoutProxytunnelOnPathTheUsualInstallLocationServes) {
  TempDir empty_bin;
  auto pane = Start("env PATH=" + empty_bin.path() + " ");
  SubmitForm(*pane);
  ASSERT_TRUE(pane->WaitForText("✓ Sandbox setup complete! (took ")) << pane->Text();
  const std::string config = base::ReadFile(home_.Path(".tavro/ssh_1.conf")).value_or("");
  EXPECT_NE(config.find("ProxyCommand /"), std::string::npos) << config;
  EXPECT_EQ(config.find(empty_bin.path()), std::string::npos) << config;
  const auto ssh = Ssh(home_.Path(".tavro/ssh_1.conf"), "sandbox-1");
  EXPECT_TRUE(ssh.status.Success()) << ssh.output;
  pane->Keys({"C-c"});
  ASSERT_TRUE(pane->WaitForPrompt());
}

// A tall window, where everything shows at once, and the smallest usual one.
INSTANTIATE_TEST_SUITE_P(Windows, LaunchTest, ::testing::Values(WindowSize{120, 160}, WindowSize{80, 24}),
                         WindowSizeName);

}  // namespace
}  // namespace tavro::testing
