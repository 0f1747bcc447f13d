/*
 * Tests the bounded Channel's ordering, its blocking while full, context-limited sends and timed
 * receives. It also tests StopSignal's one-time close and Context deadlines and cancellation. The
 * timing tests use short sleeps to let another thread block or cancel first.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/stop_signal.hpp"

namespace tavro::base {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, DeliversInOrderAndDrainsAfterClose) {
  Channel<int> ch(3);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  ch.Close();
  // Send fails after Close, but values queued before it still drain in order.
  EXPECT_FALSE(ch.Send(3));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), 2);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  int out = 0;
  EXPECT_EQ(ch.ReceiveFor(1ms, out), Channel<int>::Status::kClosed);
}

TEST(ChannelTest, SendBlocksWhileFullUntilDrained) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::atomic<bool> sent{false};
  std::thread producer([&] {
    ch.Send(2);
    sent = true;
  });
  // Gives the producer time to block on the full channel, whose capacity is 1.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());  // still waiting for room
  EXPECT_EQ(ch.Receive(), 1);
  producer.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.Receive(), 2);
}

TEST(ChannelTest, SendUntilGivesUpWhenTheContextEnds) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  // The channel stays full, so the send gives up when the 30 ms deadline passes.
  EXPECT_FALSE(ch.SendUntil(2, Context::WithTimeout(Context{}, 30ms)));
  auto [ctx, cancel] = Context::WithCancel(Context{});
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  // A cancel from another thread unblocks the waiting send, which then reports failure.
  EXPECT_FALSE(ch.SendUntil(3, ctx));
  canceller.join();
  // Neither 2 nor 3 got in; only the first value remains.
  EXPECT_EQ(ch.Size(), 1u);
}

TEST(ChannelTest, ReceiveForTimesOutWhenEmpty) {
  Channel<std::string> ch(2);
  std::string out;
  EXPECT_EQ(ch.ReceiveFor(10ms, out), Channel<std::string>::Status::kTimeout);
  ch.Send("x");
  EXPECT_EQ(ch.ReceiveFor(10ms, out), Channel<std::string>::Status::kValue);
  EXPECT_EQ(out, "x");
}

TEST(StopSignalTest, ClosesOnceAndWakesEveryWaiter) {
  StopSignal stop;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      stop.Wait();
      ++woken;
    });
  }
  // Not closed yet, so the timed wait reports false.
  EXPECT_FALSE(stop.WaitFor(10ms));
  EXPECT_TRUE(stop.Close());
  // Only the first Close reports true.
  EXPECT_FALSE(stop.Close());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  // Once closed, a wait returns at once, even with a zero timeout.
  EXPECT_TRUE(stop.WaitFor(0ms));
}

TEST(ContextTest, ChildrenSeeDeadlinesAndParentCancellation) {
  const Context background;
  EXPECT_FALSE(background.Done());
  EXPECT_FALSE(background.Remaining().has_value());

  const Context short_one = Context::WithTimeout(background, 10ms);
  const Context longer_child = Context::WithTimeout(short_one, 1h);  // cannot outlive its parent
  EXPECT_LE(*longer_child.Remaining(), 10ms);
  // SleepFor returns false because the 10 ms deadline ends the sleep first.
  EXPECT_FALSE(short_one.SleepFor(1h));
  EXPECT_TRUE(longer_child.Done());
  EXPECT_EQ(longer_child.Err().Message(), "context deadline exceeded");

  auto [parent, cancel] = Context::WithCancel(background);
  const Context child = Context::WithTimeout(parent, 1h);
  cancel();
  // Cancelling the parent ends the child, even though the child's own deadline is an hour away.
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().Message(), "context canceled");
}

}  // namespace
}  // namespace tavro::base
