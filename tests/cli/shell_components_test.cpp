// The pieces every screen shares: the header, the stopwatch, the list item kinds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/stopwatch.hpp"
#include "cli/components/version.hpp"
#include "support/temp_env.hpp"
#include "tui/headless.hpp"
#include "tui/style/width.hpp"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;
using cli::Stopwatch;

// ---- Header ----

TEST(HeaderTest, ShowsTheVersionWithALongCommitShortenedAndNothingForShortOrUnknownOnes) {
  struct Case {
    std::string commit;
    std::string want;
  };
  // Per these cases, a commit longer than seven characters is cut to its first seven (40
  // characters give "0123456", eight give "abcdef1"), while one of seven or fewer, such as
  // "7165e22", "unknown" or empty, leaves just the version.
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789abcdef01234567", "v1.3.3 (0123456)"},
      {"abcdef12", "v1.3.3 (abcdef1)"},
      {"7165e22", "v1.3.3"},
      {"unknown", "v1.3.3"},
      {"", "v1.3.3"},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the commit that produced it.
    SCOPED_TRACE(c.commit);
    EXPECT_EQ(cli::HeaderVersionText("1.3.3", c.commit), c.want);
  }
}

TEST(HeaderTest, LaysOutTitleAndSubtitleWithTheWorkingDirectory) {
  TempDir work;
  // The expected directory is read back from CurrentDir after the change, so the comparison uses
  // the same value the header itself reports rather than the temporary path as written.
  ScopedCwd cwd(work.path());
  const std::string dir = base::CurrentDir().value();
  // A 40-character commit of 'f' is shortened to "fffffff". Escape codes are stripped and the text
  // split on newlines, then each piece is trimmed on the right because styled lines are padded
  // with blanks.
  const auto lines = base::Split(tui::StripAnsi(cli::RenderHeaderFor("2.0.0", std::string(40, 'f'))), "\n");
  std::vector<std::string> trimmed;
  for (const auto& l : lines) trimmed.push_back(base::TrimRight(l, " "));
  // Five pieces: a leading blank line, the title, the subtitle and two empty pieces, which means
  // the rendered header ends with two newlines after the subtitle.
  const std::vector<std::string> want = {"", "  Tavro Sandbox CLI", "  v2.0.0 (fffffff) · " + dir, "", ""};
  EXPECT_EQ(trimmed, want);
}

TEST(HeaderTest, UsesTheBuildValuesAndSaysUnknownForARemovedDirectory) {
  TempDir work;
  const std::string gone = work.Path("gone");
  ASSERT_TRUE(base::MkdirAll(gone, 0700).has_value());
  ScopedCwd cwd(gone);
  // RenderHeader without arguments uses the build's Version and GitCommit, so the expected text is
  // derived from them instead of fixed strings.
  const std::string version = cli::HeaderVersionText(cli::Version, cli::GitCommit);
  EXPECT_NE(tui::StripAnsi(cli::RenderHeader()).find(version + " · " + base::CurrentDir().value()), std::string::npos);

  // Once the directory the process stands in is removed, the header prints "unknown" in place of
  // the path and ends the line there.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_NE(tui::StripAnsi(cli::RenderHeader()).find(version + " · unknown\n"), std::string::npos)
      << cli::RenderHeader();
}

// ---- Stopwatch ----

// A stopwatch that has received its StartStopMsg (so it counts ticks).
tui::Headless<Stopwatch> Started(Stopwatch sw) {
  tui::Headless<Stopwatch> h(std::move(sw));
  // Init yields the StartStopMsg. Until Deliver hands it over, the stopwatch is not running, and
  // ticks would be rejected, as the idle case in the next test shows.
  h.Init();
  h.Deliver();  // the StartStopMsg; the first tick stays on the timer
  return h;
}

TEST(StopwatchTest, IdentitiesAreUniqueAcrossThreads) {
  const Stopwatch first = cli::NewStopwatch();
  const Stopwatch second = cli::NewStopwatch();
  EXPECT_GT(first.ID(), 0);
  // Identities are handed out in order, so two stopwatches made back to back differ by exactly
  // one.
  EXPECT_EQ(second.ID(), first.ID() + 1);

  std::vector<std::vector<int>> ids(4);
  std::vector<std::thread> threads;
  for (auto& out : ids) {
    // Each thread writes only its own vector, so only nextID is shared between them.
    threads.emplace_back([&out] {
      for (int i = 0; i < 500; ++i) out.push_back(cli::nextID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 4 threads x 500 draws = 2000 values; a set of that size means no identity was handed out
  // twice.
  EXPECT_EQ(all.size(), 2000u);
}

TEST(StopwatchTest, CountsOneIntervalPerAcceptedTick) {
  auto h = Started(cli::NewStopwatch());
  // The default interval is 10ms, and starting leaves one tick scheduled.
  EXPECT_EQ(h.model().Interval, 10ms);
  EXPECT_TRUE(h.model().Running());
  EXPECT_EQ(h.runner().PendingTimers(), 1u);
  for (int i = 0; i < 5; ++i) h.Tick();
  // Five accepted ticks of 10ms each: 5 x 10ms = 50ms.
  EXPECT_EQ(h.model().Elapsed(), 50ms);
  // Each accepted tick leaves exactly one tick pending.
  EXPECT_EQ(h.runner().PendingTimers(), 1u);
}

TEST(StopwatchTest, IgnoresMessagesForOtherStopwatches) {
  auto h = Started(cli::NewStopwatchWithInterval(1s));
  h.Tick();
  // An identity 1000 past this one belongs to no stopwatch here, so each message carrying it must
  // be ignored and yield no command.
  const int other = h.model().ID() + 1000;
  EXPECT_FALSE(h.Send(cli::TickMsg{other, 0}));
  EXPECT_FALSE(h.Send(cli::StartStopMsg{other, false}));
  // The reset's command is not checked, only its effect: the count stays at the one accepted 1s
  // tick and the stopwatch keeps running.
  h.Send(cli::ResetMsg{other});
  EXPECT_TRUE(h.model().Running());
  EXPECT_EQ(h.model().Elapsed(), 1s);

  // Never started: ticks of its own identity are not counted either.
  tui::Headless<Stopwatch> idle(cli::NewStopwatch());
  // Tags 0, 1 and 2 are all refused because this stopwatch never received a start, so its view
  // stays "0.0s".
  for (int tag : {0, 1, 2}) EXPECT_FALSE(idle.Send(cli::TickMsg{idle.model().ID(), tag}));
  EXPECT_EQ(idle.model().View(), "0.0s");
}

TEST(StopwatchTest, ASecondStartDoesNotDoubleTheCount) {
  auto h = Started(cli::NewStopwatch());
  h.Tick();  // tag 1 now, its tick pending
  ASSERT_EQ(h.model().Elapsed(), 10ms);
  // Start is run again while a tick is pending, so once its message is delivered two timers carry
  // the same tag.
  h.runner().Run(h.model().Start());  // another chain with the same tag
  h.Deliver();
  ASSERT_EQ(h.runner().PendingTimers(), 2u);
  h.Tick();  // the first is taken, the second is dropped as stale
  EXPECT_EQ(h.model().Elapsed(), 20ms);
  // The accepted tick advanced the tag, so the duplicate was discarded and exactly one chain
  // remains.
  EXPECT_EQ(h.runner().PendingTimers(), 1u);
  h.Tick();
  // Only 10ms more per tick confirms a single chain: 20ms + 10ms = 30ms.
  EXPECT_EQ(h.model().Elapsed(), 30ms);
}

TEST(StopwatchTest, StopStartAndResetTakeEffectWhenTheirMessagesArrive) {
  auto h = Started(cli::NewStopwatch());
  h.Tick();
  h.Tick();
  h.runner().Run(h.model().Stop());
  EXPECT_TRUE(h.model().Running()) << "Stop itself changes nothing";
  // Delivering the message is what actually stops the stopwatch.
  h.Deliver();
  EXPECT_FALSE(h.model().Running());
  h.Tick();  // the pending tick arrives after the stop
  // The tick scheduled before the stop arrives late and is not counted: 2 x 10ms stays 20ms, and
  // no new timer is queued.
  EXPECT_EQ(h.model().Elapsed(), 20ms);
  EXPECT_EQ(h.runner().PendingTimers(), 0u);

  // Toggle starts it again; the time goes on from where it was.
  h.runner().Run(h.model().Toggle());
  h.Deliver();
  ASSERT_TRUE(h.model().Running());
  h.Tick();
  // The count resumes from 20ms: one more tick gives 30ms, not 10ms.
  EXPECT_EQ(h.model().Elapsed(), 30ms);

  h.runner().Run(h.model().Reset());
  h.Deliver();
  // Reset zeroes the time but leaves a running stopwatch running.
  EXPECT_EQ(h.model().Elapsed(), 0ms);
  EXPECT_TRUE(h.model().Running());
}

TEST(StopwatchTest, ViewShowsSecondsThenMinutes) {
  struct Case {
    std::chrono::milliseconds elapsed;
    std::string want;
  };
  // Worked values: 12,340ms shows one decimal as "12.3s". 59,950ms rounds to "60.0s" yet stays in
  // seconds form, being under 60,000ms. 125,040ms is 2m 5.04s, shown as "2m 5.0s". 3,725,000ms
  // stays in minutes as "62m 5.0s", with no hours unit.
  const std::vector<Case> cases = {
      {0ms, "0.0s"},        {12'340ms, "12.3s"},       {59'950ms, "60.0s"},
      {60'000ms, "1m 0.0s"}, {125'040ms, "2m 5.0s"}, {(62 * 60 + 5) * 1000ms, "62m 5.0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The interval is set to the wanted elapsed time, so one accepted tick after a start yields
    // exactly that value.
    Stopwatch sw = cli::NewStopwatchWithInterval(c.elapsed);
    sw.Update(cli::StartStopMsg{sw.ID(), true});
    // Update is called directly, without a runner; tag 0 is accepted as the first tick of a
    // freshly started stopwatch.
    sw.Update(cli::TickMsg{sw.ID(), 0});
    ASSERT_EQ(sw.Elapsed(), c.elapsed);
    EXPECT_EQ(sw.View(), c.want);
  }
}

// ---- List item kinds ----

TEST(ListItemsTest, TitlesDescriptionsAndFilterValues) {
  const cli::launchOption on("Launch Blank VM", "fresh", false);
  const cli::launchOption off("Launch from Tavro Config", "create it first", true);
  EXPECT_EQ(on.Description(), "fresh");
  // The third argument marks the option unavailable, which appends " (unavailable)" to the
  // description while the title stays the filter value.
  EXPECT_EQ(off.Description(), "create it first (unavailable)");
  EXPECT_EQ(off.FilterValue(), "Launch from Tavro Config");

  sdk::SimConfigDataset ds;
  ds.Compute.Cpus = 2;
  ds.Compute.Memory = 2048;
  ds.Compute.Disk = 10240;
  // A dataset's description is built from its CPUs, memory and disk, the latter two in MB.
  EXPECT_EQ(cli::datasetItem("base", ds).Description(), "CPUs: 2, Memory: 2048MB, Disk: 10240MB");

  sdk::SimulatorListItem sim;
  sim.Name = "espocrm";
  sim.SimType = "web";
  sim.VersionTag = "v3";
  // Without its own description, a simulator shows its type and version tag; its name is the
  // filter value.
  EXPECT_EQ(cli::simItem(sim).Description(), "Type: web • Version: v3");
  EXPECT_EQ(cli::simItem(sim).FilterValue(), "espocrm");
  sim.Description = "A CRM";
  // Once a description is set, it replaces the type and version line.
  EXPECT_EQ(cli::simItem(sim).Description(), "A CRM");
}

}  // namespace
}  // namespace tavro::testing
