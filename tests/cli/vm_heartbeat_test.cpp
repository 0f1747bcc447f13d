// The heartbeat loop: one beat at once, then one per period until stopped; trouble is
// told once after three failures in a row and once when a beat gets through again.

#include "cli/workflows/vm_heartbeat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;
using cli::HeartbeatHealth;
using cli::HeartbeatLoop;

// What a loop did, for a test thread to wait on.
class Recorder {
 public:
  // Each beat answers with the next outcome (true: sent); the last one repeats.
  explicit Recorder(std::vector<bool> outcomes = {true}) : outcomes_(std::move(outcomes)) {}

  HeartbeatLoop Loop(std::chrono::milliseconds period) {
    HeartbeatLoop loop;
    loop.period = period;
    loop.send = [this](const base::Context&) -> base::Result<void> {
      std::lock_guard lock(mu_);
      const bool ok = outcomes_[std::min(beats_, outcomes_.size() - 1)];
      ++beats_;
      cv_.notify_all();
      if (ok) return {};
      return base::Failf("heartbeat failed (503): down for maintenance");
    };
    loop.report = [this](const HeartbeatHealth& health) {
      std::lock_guard lock(mu_);
      reports_.push_back(health);
      cv_.notify_all();
    };
    return loop;
  }

  // True when `n` beats were sent within 20 s.
  bool WaitBeats(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return beats_ >= n; });
  }
  std::size_t Beats() {
    std::lock_guard lock(mu_);
    return beats_;
  }
  std::vector<HeartbeatHealth> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> outcomes_;
  std::size_t beats_ = 0;
  std::vector<HeartbeatHealth> reports_;
};

TEST(HeartbeatLoopTest, FirstBeatAtOnceThenOnePerPeriodUntilStopped) {
  {
    // With an hour's period only the first beat can have come.
    Recorder rec;
    auto stop = std::make_shared<base::StopSignal>();
    std::thread loop([&] { cli::RunHeartbeats(rec.Loop(1h), stop); });
    EXPECT_TRUE(rec.WaitBeats(1));
    stop->Close();
    loop.join();  // the wait for the next tick ends with the stop
    EXPECT_EQ(rec.Beats(), 1u);
  }
  {
    Recorder rec;
    auto stop = std::make_shared<base::StopSignal>();
    std::thread loop([&] { cli::RunHeartbeats(rec.Loop(10ms), stop); });
    EXPECT_TRUE(rec.WaitBeats(4));
    stop->Close();
    loop.join();  // and with it every later beat
    EXPECT_TRUE(rec.Reports().empty());
  }
}

TEST(HeartbeatLoopTest, TroubleIsToldOnceAfterThreeFailuresAndOnceWhenItEnds) {
  // ok, fail, fail (two only: quiet), ok, fail x4 (told once), ok (told), ok...
  Recorder rec({true, false, false, true, false, false, false, false, true});
  auto stop = std::make_shared<base::StopSignal>();
  std::thread loop([&] { cli::RunHeartbeats(rec.Loop(1ms), stop); });
  EXPECT_TRUE(rec.WaitBeats(12));
  stop->Close();
  loop.join();
  const auto reports = rec.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].failing);
  EXPECT_EQ(reports[0].error, "heartbeat failed (503): down for maintenance");
  EXPECT_FALSE(reports[1].failing);
}

TEST(HeartbeatLoopTest, StopCutsABeatUnderWayAndThatIsNoFailure) {
  HeartbeatLoop loop;
  loop.failuresBeforeReport = 1;
  std::atomic<bool> reported{false};
  loop.report = [&](const HeartbeatHealth&) { reported = true; };
  std::promise<void> sending;
  loop.send = [&](const base::Context& ctx) -> base::Result<void> {
    sending.set_value();
    while (!ctx.Done()) ctx.SleepFor(1h);  // a request that never gets an answer
    return base::Fail(ctx.Err());
  };
  auto stop = std::make_shared<base::StopSignal>();
  std::thread t([&] { cli::RunHeartbeats(loop, stop); });
  sending.get_future().wait();
  stop->Close();
  t.join();
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace tavro::testing
