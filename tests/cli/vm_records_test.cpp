// The records of VMs under ~/.tavro/vms: what survives a round trip, that a name from the
// server never leaves the folder, that a bad file is reported and left alone, and the
// lines tavro leaves behind when it ends with VMs still running.

#include "cli/utils/vm_records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "cli/app/exit_lines.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

// Builds a record whose other ids and URL derive from `id`, so two records made from different ids
// differ in every id field; `alias` and `created` stay settable because the tests below check
// sorting by creation time and the alias shown in exit lines.
cli::VMRecord Record(std::string id, std::string alias = "sandbox", std::string created = "2026-12-16T08:00:00Z") {
  cli::VMRecord r;
  r.PublicID = std::move(id);
  r.JobGroupID = "grp-" + r.PublicID;
  r.URL = "https://vm.example/" + r.PublicID;
  r.Alias = std::move(alias);
  r.Dataset = "base";
  r.Service = "espocrm";
  r.ProjectDir = "/home/dev/crm";
  r.CreatedAt = std::move(created);
  return r;
}

class VMRecordsTest : public ::testing::Test {
 protected:
  TempDir home_;
  // Declared after `home_` so that `home_.path()` already exists when HOME is pointed at it, for
  // the whole life of each test.
  ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(VMRecordsTest, ARecordKeepsEveryFieldAndIsPrivate) {
  cli::VMRecord r = Record("sbx-1");
  r.CorrelationID = "corr-1";
  r.ArtifactID = "art-1";
  r.Version = "";  // set but empty stays set
  r.SandboxNumber = 7;
  r.SSHUser = "tavro";
  r.SSHHost = "sandbox-7";
  r.SSHConfigPath = home_.Path(".tavro/ssh_7.conf");
  r.SSHPrivateKeyPath = home_.Path(".tavro/ssh_7_key");
  r.State = cli::kVMStateReady;
  ASSERT_TRUE(cli::SaveVMRecord(r));
  auto back = cli::LoadVMRecord("sbx-1");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, r);
  // Owner read and write only, while the folder is owner-only at 0700.
  EXPECT_EQ(FileMode(cli::VMRecordPath("sbx-1")), 0600u);
  EXPECT_EQ(FileMode(cli::VMRecordsDir()), 0700u);
  // A record in the ready state counts as resumable.
  EXPECT_TRUE(back->Resumable());

  ASSERT_TRUE(cli::RemoveVMRecord("sbx-1"));
  EXPECT_TRUE(cli::RemoveVMRecord("sbx-1")) << "a record already gone is fine";
  EXPECT_TRUE(cli::LoadVMRecords().records.empty());
}

TEST_F(VMRecordsTest, AnIdFromTheServerNeverNamesAPathOutsideTheFolder) {
  // Each id carries traversal, a separator, a leading dot, a newline, non-ASCII or a percent sign;
  // every one must round-trip unchanged.
  for (const std::string id : {"../../escape", "a/b", ".hidden", "..", "x\ny", "sbx-é", "%41"}) {
    SCOPED_TRACE(id);
    const std::string path = cli::VMRecordPath(id);
    EXPECT_EQ(base::DirName(path), cli::VMRecordsDir());
    ASSERT_TRUE(cli::SaveVMRecord(Record(id)));
    auto back = cli::LoadVMRecord(id);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->PublicID, id);
  }
  // '%' itself is escaped as "%25", so "%41" becomes "%2541.json" and cannot clash with the file
  // name of another id.
  EXPECT_EQ(cli::VMRecordPath("%41"), cli::VMRecordsDir() + "/%2541.json") << "distinct from the id \"A\"";
  // All seven ids landed in distinct files and load back.
  EXPECT_EQ(cli::LoadVMRecords().records.size(), 7u);
  // Joined raw, "../../escape" under `.tavro/vms` would have landed at `HOME/escape.json`.
  EXPECT_FALSE(base::Exists(home_.Path("escape.json")));
}

TEST_F(VMRecordsTest, RecordsComeOldestFirstAndBadFilesAreReportedAndKept) {
  // Saved newest first, so the list order below comes from `CreatedAt`, not from save order.
  ASSERT_TRUE(cli::SaveVMRecord(Record("sbx-b", "second", "2026-12-16T09:00:00Z")));
  ASSERT_TRUE(cli::SaveVMRecord(Record("sbx-a", "first", "2026-12-16T08:00:00Z")));
  const std::string dir = cli::VMRecordsDir();
  home_.Write(".tavro/vms/broken.json", "{ not json");
  home_.Write(".tavro/vms/noid.json", R"({"alias": "x"})");
  ASSERT_EQ(::mkfifo((dir + "/fifo.json").c_str(), 0600), 0);  // must not block the reader
  home_.Write(".tavro/vms/.sbx-c.json.tmp-123", "{}");          // a writer's temporary
  home_.Write(".tavro/vms/notes.txt", "mine");

  const auto list = cli::LoadVMRecords();
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0].Alias, "first");
  EXPECT_EQ(list.records[1].Alias, "second");
  // The writer's temporary and `notes.txt` are expected to be skipped quietly rather than
  // reported.
  EXPECT_EQ(list.problems.size(), 3u);  // broken, no id, a FIFO
  for (const char* name : {"broken.json", "noid.json", "fifo.json", "notes.txt"}) {
    struct stat st {};
    EXPECT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0) << name << " left where it is";
  }
}

TEST_F(VMRecordsTest, WithoutHomeNothingIsWritten) {
  // HOME is unset, and the working folder is an empty temp directory, so a fallback to a relative
  // `.tavro` would show up in it.
  ScopedEnv no_home("HOME", std::nullopt);
  TempDir work;
  ScopedCwd cwd(work.path());
  EXPECT_FALSE(cli::SaveVMRecord(Record("sbx-1")));
  EXPECT_TRUE(cli::LoadVMRecords().records.empty());
  EXPECT_FALSE(base::Exists(work.Path(".tavro")));
}

TEST(VMRecordTimes, AgesReadAtAGlance) {
  const auto created = cli::ParseUTC("2026-12-16T08:00:00Z");
  ASSERT_TRUE(created);
  EXPECT_EQ(cli::FormatUTC(*created), "2026-12-16T08:00:00Z");
  struct Case {
    std::chrono::seconds after;
    const char* age;
  };
  // Minutes are truncated, so 3599s gives "59m"; 3900s gives "1h 05m" with zero-padded minutes;
  // 187200s gives "2d 4h"; a creation time in the future clamps to "0s".
  for (const auto& c : std::vector<Case>{{0s, "0s"}, {59s, "59s"}, {60s, "1m"}, {3599s, "59m"}, {3600s + 300s, "1h 05m"},
                                         {86400s * 2 + 3600s * 4, "2d 4h"}, {-30s, "0s"}}) {
    EXPECT_EQ(cli::AgeText("2026-12-16T08:00:00Z", *created + c.after), c.age);
  }
  // A creation time that does not parse gives "?" instead of failing.
  EXPECT_EQ(cli::AgeText("yesterday", *created), "?");
  // Text after the timestamp makes the whole parse fail.
  EXPECT_FALSE(cli::ParseUTC("2026-12-16T08:00:00Z trailing"));
}

TEST(StillRunningLines, NameEveryVMThatMayStillRunOnce) {
  const std::string tail = " is still running. Run tavro → Running VMs to resume or close it.";
  cli::VMRecord on_screen;  // held by the screen only (its record could not be written)
  on_screen.PublicID = "sbx-screen";
  struct Case {
    const char* name;
    std::vector<cli::VMRecord> recorded;
    std::vector<cli::VMRecord> held;
    std::vector<std::string> lines;
  };
  // The recorded and on-screen lists may hold the same VM, which must still give one line; a VM
  // held only on screen has no alias and so no parenthesis.
  const std::vector<Case> cases = {
      {"no VM", {}, {}, {}},
      {"one VM on screen", {}, {on_screen}, {"VM sbx-screen" + tail}},
      {"one VM on screen and recorded", {Record("sbx-1", "crm")}, {Record("sbx-1", "crm")}, {"VM sbx-1 (crm)" + tail}},
      {"two recorded VMs", {Record("sbx-1", "crm"), Record("sbx-2", "shop")}, {},
       {"VM sbx-1 (crm)" + tail, "VM sbx-2 (shop)" + tail}},
      {"an alias that would move the cursor", {Record("sbx-3", "x\x1b[2Jy")}, {}, {"VM sbx-3 (x\uFFFD[2Jy)" + tail}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::StillRunningLines(c.recorded, c.held), c.lines);
  }
}

}  // namespace
}  // namespace tavro::testing
