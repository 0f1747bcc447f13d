// Snapshots and checkpoints with the real tavro in a terminal against the local
// platform, from a VM launched through the launch screens: a dataset whose database
// settings are known, one that needs the settings form, one the platform refuses, and a
// checkpoint from the advanced menu. One platform and one VM serve every step; the
// platform's artifacts, the files on disk and the screen prove each outcome. What the
// pipeline sends in detail (cleanup, merge, flows, ports, deadlines) is proved against
// the pipeline's functions in snapshot_cleanup_local_platform_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "sdk/models/codec.hpp"
#include "e2e/screen_test_support.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// What the VM is launched with: one small dataset.
constexpr const char* kLaunchConfig = R"(service: shop
datasets:
  base:
    compute: {cpus: 1, memory: 512, disk: 10240}
)";

// What the project file says once the VM is up: "demo" names its database, "base" does
// not (and "shop" has no preset), and the platform refuses "broken-fail-snapshot".
constexpr const char* kSnapshotConfig = R"(service: shop
datasets:
  base:
    compute: {cpus: 1, memory: 512, disk: 10240}
  qa:
    compute: {cpus: 1, memory: 512, disk: 10240, app_port: 8090}
  demo:
    compute: {cpus: 1, memory: 512, disk: 10240, app_port: 8080}
    listeners:
      db: {type: db, db_type: postgresql, db_user: shop, db_password: pw, db_port: 5432, db_database: shop}
  broken-fail-snapshot:
    compute: {cpus: 1, memory: 512, disk: 10240}
    listeners:
      db: {type: db, db_type: postgresql, db_user: shop, db_password: pw, db_port: 5432, db_database: shop}
)";

class SnapshotScreensTest : public ::testing::TestWithParam<WindowSize> {
 protected:
  static std::string Unavailable() { return VMTestsUnavailable({"tmux", "proxytunnel", "ssh"}); }

  void SetUp() override {
    if (const auto why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    LocalPlatformOptions options;
    options.postgres = false;  // the cleanup's database is unreachable: it only warns
    auto started = LocalPlatform::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
  }

  // tavro in a pane of the test's size on the VM screen of a VM launched from
  // tavro-config.yml.
  std::unique_ptr<TmuxPane> StartOnTheVMScreen() {
    work_.Write("tavro-config.yml", kLaunchConfig);
    auto pane = std::make_unique<TmuxPane>(TmuxPaneOptions{.width = GetParam().width,
                                                           .height = GetParam().height,
                                                           .cwd = work_.path(),
                                                           .home = home_.path(),
                                                           .env = platform_->Env()});
    EXPECT_TRUE(pane->WaitForPrompt()) << pane->Text();
    pane->Run(TavroBinary());
    EXPECT_TRUE(pane->WaitForText("Main Menu")) << pane->Text();
    pane->Keys({"Enter"});
    EXPECT_TRUE(pane->WaitForText("Launch Options")) << pane->Text();
    pane->Keys({"Down", "Enter"});  // Launch from Tavro Config
    EXPECT_TRUE(pane->WaitForText("CPUs: 1, Memory: 512MB, Disk: 10240MB")) << pane->Text();
    pane->Keys({"Enter"});
    WaitReady(*pane);
    return pane;
  }

  // The VM screen's help line is drawn only while the screen is free.
  static void WaitReady(TmuxPane& pane) {
    ASSERT_TRUE(pane.WaitForText("enter: select action • i: focus info • ctrl+c: quit")) << pane.Text();
  }

  // Whether the information panel holds `text` (wrapped as the window needs), waiting for it.
  static bool WaitForStatus(TmuxPane& pane, const std::string& text) { return WaitForPanel(pane, text); }

  // Moves the VM screen's cursor to the `index`th action and chooses it.
  static void ChooseAction(TmuxPane& pane, int index) {
    pane.Keys({"Home"});
    pane.Keys(std::vector<std::string>(static_cast<std::size_t>(index), "Down"));
    pane.Keys({"Enter"});
  }
  // "Snapshot VM", then the dataset found by filtering for `name`.
  static void SnapshotAs(TmuxPane& pane, const std::string& name) {
    ChooseAction(pane, 3);
    ASSERT_TRUE(pane.WaitForText("Refresh Datasets")) << pane.Text();
    pane.Type("/" + name);
    pane.Keys({"Enter"});
  }

  json Artifacts() const { return platform_->Local("artifacts"); }
  std::string ErrorLog() const { return base::ReadFile(work_.Path("tavro_error.log")).value_or(""); }

  std::unique_ptr<LocalPlatform> platform_;
  TempDir home_;
  TempDir work_;
};

TEST_P(SnapshotScreensTest, SnapshotsAndACheckpointOfALaunchedVM) {
  auto pane = StartOnTheVMScreen();
  const json vms = platform_->Local("vms");
  ASSERT_EQ(vms.size(), 1u);
  const std::string id = vms[0]["public_id"];
  work_.Write("tavro-config.yml", kSnapshotConfig);
  std::size_t artifacts = Artifacts().size();
  // Each step waits for the platform's record (or the error log) first: by then the
  // screen has been busy, so its free help line means the result has arrived.
  const auto artifactMade = [&] { return Eventually([&] { return Artifacts().size() == artifacts + 1; }); };

  // Settings known for the chosen dataset: the snapshot runs on the busy screen and
  // carries that dataset's configuration.
  SnapshotAs(*pane, "demo");
  ASSERT_TRUE(artifactMade()) << pane->Text();
  WaitReady(*pane);
  json art = Artifacts().back();
  EXPECT_EQ(art["kind"], "snapshot");
  EXPECT_EQ(art["public_id"], id);
  EXPECT_EQ(art["dataset"], "demo");
  EXPECT_EQ(art["internal_app_port"], 8080);
  auto sent = sdk::DecodeDatasetYAML(art["tavro_config"].get<std::string>());
  ASSERT_TRUE(sent) << art.dump(2);
  EXPECT_EQ(sent->Compute.AppPort, 8080);
  for (const std::string& line : {std::string("✓ Snapshot created successfully!"), "   Artifact ID: " + art["artifact_id"].get<std::string>()}) {
    EXPECT_TRUE(WaitForStatus(*pane, line)) << line << "\n" << pane->Text();
  }
  ++artifacts;

  // No settings anywhere for "qa": the form asks, keeps the entry, and the snapshot
  // follows on the busy screen under the chosen dataset, with its configuration.
  SnapshotAs(*pane, "qa");
  ASSERT_TRUE(pane->WaitForText("Database Type:")) << pane->Text();
  for (const char* field : {"postgresql", "shop", "secret pw", "5432", "shop"}) {
    pane->Type(field);
    pane->Keys({"Enter"});
  }
  ASSERT_TRUE(artifactMade()) << pane->Text();
  WaitReady(*pane);
  art = Artifacts().back();
  EXPECT_EQ(art["dataset"], "qa");
  sent = sdk::DecodeDatasetYAML(art["tavro_config"].get<std::string>());
  ASSERT_TRUE(sent) << art.dump(2);
  EXPECT_EQ(sent->Compute.AppPort, 8090);
  EXPECT_TRUE(WaitForStatus(*pane, "   Artifact ID: " + art["artifact_id"].get<std::string>())) << pane->Text();
  const std::string saved = home_.Path(".tavro/custom_db_configs.json");
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto entries = json::parse(base::ReadFile(saved).value_or("null"), nullptr, false);
  EXPECT_EQ(entries["shop"]["password"], "secret pw") << entries.dump(2);
  ++artifacts;

  // Refused by the platform: shown on the screen and appended to the error log.
  SnapshotAs(*pane, "broken");
  ASSERT_TRUE(Eventually([&] { return ErrorLog().find("API: CreateSnapshot failed for " + id) != std::string::npos; }))
      << ErrorLog();
  WaitReady(*pane);
  EXPECT_TRUE(WaitForStatus(*pane, "❌ Snapshot failed: ")) << pane->Text();
  EXPECT_EQ(Artifacts().size(), artifacts);

  // A checkpoint from the advanced menu: the VM's dataset in its checkpoint form.
  ChooseAction(*pane, 4);
  ASSERT_TRUE(pane->WaitForText("Advanced Options")) << pane->Text();
  pane->Keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(artifactMade()) << pane->Text();
  WaitReady(*pane);
  art = Artifacts().back();
  EXPECT_EQ(art["kind"], "checkpoint");
  EXPECT_EQ(art["dataset"], "ckpt-base");
  for (const char* line : {"Creating checkpoint for service: shop...", "✓ Checkpoint created successfully!"}) {
    EXPECT_TRUE(WaitForStatus(*pane, line)) << line << "\n" << pane->Text();
  }
  const json snapshots = platform_->Local("vms/" + id)["snapshots"];
  ASSERT_EQ(snapshots.size(), 3u) << snapshots.dump(2);
  EXPECT_EQ(snapshots.back()["kind"], "checkpoint");

  pane->Keys({"C-c"});
  EXPECT_TRUE(pane->WaitForPrompt()) << pane->Text();
}

// A tall window, where both panels show whole, and the smallest usual one.
INSTANTIATE_TEST_SUITE_P(Windows, SnapshotScreensTest, ::testing::Values(WindowSize{160, 60}, WindowSize{80, 24}),
                         WindowSizeName);

}  // namespace
}  // namespace tavro::testing
