// The root between the snapshot screens and the VM screen: which path a chosen dataset
// takes, what the VM screen shows and whether it turns busy, "Create Checkpoint" with a
// good or a broken project file, and results that belong to a VM screen since replaced.
// The client's port is closed, so every request fails at once; what the pipeline sends
// when it succeeds is tested against the local platform.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "shell_fixture.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

constexpr const char* kWithDB = R"(service: shop
datasets:
  base:
    compute: {cpus: 1, memory: 1024}
  demo:
    compute: {cpus: 1, memory: 1024}
    listeners:
      db: {type: db, db_type: postgresql, db_port: 5432, db_database: shop, db_user: shop, db_password: pw}
)";

class SnapshotHandoverTest : public ShellTest {
 protected:
  TempDir bin_;  // no aws or ssh: the VM screen's registry login and the cleanup fail at once
  ScopedEnv path_{"PATH", bin_.path()};

  // The root showing the VM screen of VM `publicID` (dataset "base"), its own start-up
  // work already done.
  tui::Headless<Model> WithVM(const std::string& publicID = "pub-1") {
    tui::Headless<Model> h{Model{ConfigModel{Client()}}};
    h.Init();
    OpenVM(h, publicID);
    return h;
  }
  static void OpenVM(tui::Headless<Model>& h, const std::string& publicID) {
    navigateToVMInfoMsg m;
    m.sandbox.PublicId = publicID;
    m.sandbox.JobGroupId = "jg-" + publicID;
    m.dataset = "base";
    h.Send(m);
    h.Deliver();
  }
  static const std::vector<std::string>& Lines(const tui::Headless<Model>& h) {
    return h.model().VMInfo().StatusMessages();
  }
  static bool HasLineStarting(const tui::Headless<Model>& h, std::string_view prefix) {
    return std::ranges::any_of(Lines(h), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  static datasetSelectedMsg Chosen(const std::string& dataset) {
    return datasetSelectedMsg{dataset, {}, snapshotParams{"pub-1", "jg-pub-1", "shop", ""}};
  }
};

TEST_F(SnapshotHandoverTest, ADatasetWithSettingsStartsTheSnapshotOnTheBusyVMScreen) {
  work_.Write("tavro-config.yml", kWithDB);
  auto h = WithVM();
  h.Send(NavigateMsg{ViewDatasetSelector});
  h.Send(Chosen("demo"));
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  EXPECT_FALSE(h.model().VMInfo().RunningCommand()) << "the settings are looked up by a command first";

  h.Deliver(1);  // the look-up's answer
  EXPECT_EQ(Lines(h).back(), "Creating snapshot for service: shop, dataset: demo");
  EXPECT_TRUE(h.model().VMInfo().RunningCommand());

  h.Deliver();
  EXPECT_FALSE(h.model().VMInfo().RunningCommand());
  EXPECT_TRUE(HasLineStarting(h, "❌ Snapshot failed: ")) << ::testing::PrintToString(Lines(h));
  const auto log = base::ReadFile(work_.Path("tavro_error.log"));
  ASSERT_TRUE(log.has_value());
  EXPECT_TRUE(Contains(*log, "API: CreateSnapshot failed for pub-1")) << *log;
}

TEST_F(SnapshotHandoverTest, WithoutSettingsTheFormOpensAndItsEntrySnapshotsTheChosenDataset) {
  work_.Write("tavro-config.yml", kWithDB);
  auto h = WithVM();
  const auto before = Lines(h).size();
  h.Send(Chosen("base"));  // "base" has no database, and "shop" has no preset
  h.Deliver();
  ASSERT_EQ(h.model().CurrentView(), ViewDBEntry);
  EXPECT_EQ(Lines(h).size(), before) << "nothing is said on the VM screen yet";

  // Entered settings take the same road as found ones: the chosen dataset, busy, a line.
  h.Send(dbConfigEnteredMsg{"shop", DBConfig{}});
  EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
  EXPECT_EQ(Lines(h).back(), "Creating snapshot for service: shop, dataset: base");
  EXPECT_TRUE(h.model().VMInfo().RunningCommand()) << "Close VM must wait for the snapshot";

  // The user moves on before the result arrives: it still reaches the VM screen.
  h.Send(NavigateMsg{ViewAdvanced});
  h.Deliver();
  EXPECT_EQ(h.model().CurrentView(), ViewAdvanced);
  EXPECT_FALSE(h.model().VMInfo().RunningCommand());
  EXPECT_TRUE(HasLineStarting(h, "❌ Snapshot failed: ")) << ::testing::PrintToString(Lines(h));

  // Settings entered without a choice behind them (the form left and reached again by
  // other means) take no snapshot.
  const auto after = Lines(h).size();
  h.Send(dbConfigEnteredMsg{"shop", DBConfig{}});
  h.Deliver();
  EXPECT_EQ(Lines(h).size(), after);
  EXPECT_FALSE(h.model().VMInfo().RunningCommand());
}

TEST_F(SnapshotHandoverTest, CreateCheckpointReadsTheProjectFileThroughACommand) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no tavro-config.yml
    const char* line;  // the VM screen's first new line starts so
    bool busy;
  };
  const Case cases[] = {
      {"no project file", nullptr, "❌ Failed to load tavro-config.yml: ", false},
      {"no service", "datasets: {}\n", "❌ Service not specified in tavro-config.yml", false},
      {"a service", kWithDB, "Creating checkpoint for service: shop...", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::RemoveAll(work_.Path("tavro-config.yml"));
    base::RemoveAll(work_.Path("tavro_error.log"));
    if (c.file) work_.Write("tavro-config.yml", c.file);
    auto h = WithVM();
    const auto before = Lines(h).size();
    h.Send(NavigateMsg{ViewAdvanced});
    h.Send(executeAdvancedActionMsg{"Create Checkpoint"});
    EXPECT_EQ(h.model().CurrentView(), ViewVMInfo);
    EXPECT_EQ(Lines(h).size(), before) << "nothing is read in the update";

    h.Deliver(1);
    // A failed check comes with what to do about it.
    ASSERT_EQ(Lines(h).size(), before + (c.busy ? 1 : 2));
    EXPECT_TRUE(Lines(h)[before].starts_with(c.line)) << Lines(h)[before];
    if (!c.busy) {
      EXPECT_TRUE(Lines(h).back().starts_with("   → ")) << Lines(h).back();
    }
    EXPECT_EQ(h.model().VMInfo().RunningCommand(), c.busy);

    h.Deliver();
    EXPECT_FALSE(h.model().VMInfo().RunningCommand());
    const auto log = base::ReadFile(work_.Path("tavro_error.log")).value_or("");
    if (c.busy) {
      EXPECT_TRUE(Lines(h).end()[-2].starts_with("❌ Checkpoint failed: ")) << Lines(h).end()[-2];
      EXPECT_TRUE(Lines(h).back().starts_with("   → the platform could not be reached")) << Lines(h).back();
      EXPECT_TRUE(Contains(log, "API: CreateCheckpoint failed for pub-1")) << log;
    } else {
      EXPECT_EQ(Lines(h).size(), before + 2) << "no checkpoint is requested";
      EXPECT_TRUE(Contains(log, c.line)) << log;
    }
  }
}

TEST_F(SnapshotHandoverTest, AnswersForAReplacedVMScreenAreDropped) {
  work_.Write("tavro-config.yml", kWithDB);
  auto h = WithVM("pub-1");
  h.Send(Chosen("demo"));
  h.Send(executeAdvancedActionMsg{"Create Checkpoint"});
  OpenVM(h, "pub-2");  // the look-ups answer only now, for the first screen

  EXPECT_EQ(h.model().VMInfo().Sandbox().PublicId, "pub-2");
  EXPECT_FALSE(h.model().VMInfo().RunningCommand());
  EXPECT_FALSE(HasLineStarting(h, "Creating ")) << ::testing::PrintToString(Lines(h));
  const auto log = base::ReadFile(work_.Path("tavro_error.log")).value_or("");
  EXPECT_FALSE(Contains(log, "CreateSnapshot") || Contains(log, "CreateCheckpoint")) << "nothing was requested: " << log;
}

}  // namespace
}  // namespace tavro::testing
