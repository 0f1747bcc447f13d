// Messages, commands and the headless driver's handling of them.

#include <gtest/gtest.h>

#include "tui/cmd.hpp"
#include "tui/headless.hpp"
#include "tui/msg.hpp"

namespace tavro::tui {
namespace {

// Checks the message holder, the command builders and the headless driver that runs a model's
// Init, Update and View without a terminal. A Msg holds a value of any type and answers only for
// that type. A Cmd is empty, a task, a timer, a quit or a batch of these. Headless collects the
// messages that commands produce and hands them to the model only on Deliver or Tick, while timers
// fire only when the test advances the runner's clock. The Pinger and Echo models build chains of
// timers and immediate replies to test delivery counts, timer firing, kept tasks and the delivery
// limit.
struct PingMsg {
  int n = 0;
};
struct PongMsg {};

TEST(MsgTest, HoldsAnyValueAndAnswersForItsTypeOnly) {
  Msg m = PingMsg{7};
  ASSERT_NE(m.As<PingMsg>(), nullptr);
  EXPECT_EQ(m.As<PingMsg>()->n, 7);
  EXPECT_EQ(m.As<PongMsg>(), nullptr);
  EXPECT_EQ(m.As<KeyMsg>(), nullptr);
  Msg copy = m;
  // This compares pointers, so the copy refers to the same stored value and not to a duplicate.
  EXPECT_EQ(copy.As<PingMsg>(), m.As<PingMsg>()) << "copies share the value";
  EXPECT_TRUE(Msg().Empty());
  // An empty Msg converts to false, just as a Cmd does in the Batch tests below.
  EXPECT_FALSE(Msg());
  EXPECT_TRUE(Msg::Of(KeyMsg{"enter"}).Is<KeyMsg>());
}

TEST(CmdTest, BatchDropsEmptyCommandsAndUnwrapsOne) {
  // A batch with no children, or with only empty ones, is itself an empty command.
  EXPECT_FALSE(Batch(std::vector<Cmd>{}));
  EXPECT_FALSE(Batch(Cmd(), Cmd()));
  const Cmd q = Quit();
  // A batch left with a single command returns that command itself, so its kind is kQuit and not
  // kBatch.
  EXPECT_EQ(Batch(Cmd(), q, Cmd()).kind(), Cmd::Kind::kQuit);
  const Cmd b = Batch(Emit(PingMsg{1}), Cmd(), Tick(std::chrono::milliseconds(10), [] { return Msg(PongMsg{}); }));
  ASSERT_EQ(b.kind(), Cmd::Kind::kBatch);
  EXPECT_EQ(b.children().size(), 2u);
  // FlattenKinds opens nested batches in order, giving b's two children and then the Quit. This
  // also shows that Emit builds a kTask command.
  EXPECT_EQ(FlattenKinds(Batch(b, Quit())), (std::vector<Cmd::Kind>{Cmd::Kind::kTask, Cmd::Kind::kTimer, Cmd::Kind::kQuit}));
  EXPECT_EQ(b.children()[1].delay(), std::chrono::milliseconds(10));
  ASSERT_NE(b.children()[0].emitted(), nullptr);
  EXPECT_EQ(b.children()[0].emitted()->As<PingMsg>()->n, 1);
  EXPECT_FALSE(Task(nullptr)) << "a task without a function is no command";
}

TEST(CmdTest, CollectMessagesRunsEverythingAtOnce) {
  const Cmd c = Batch(Task([] { return Msg(PingMsg{2}); }), Tick(std::chrono::hours(1), [] { return Msg(PongMsg{}); }),
                      Quit());
  // All commands run at once in batch order, the one-hour timer included, and Quit adds a QuitMsg,
  // so three messages come back.
  const auto msgs = CollectMessages(c);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_TRUE(msgs[0].Is<PingMsg>());
  EXPECT_TRUE(msgs[1].Is<PongMsg>());
  EXPECT_TRUE(msgs[2].Is<QuitMsg>());
}

// Counts pings; each ping schedules another after 10 ms, up to a limit.
struct Pinger {
  // Number of PingMsg values this model has received.
  int pings = 0;
  // Once pings reaches this count, the model ends the chain with a PongMsg task and schedules no
  // further tick.
  int limit = 3;
  bool ponged = false;
  std::vector<int> seen;
  Cmd Init() { return Emit(PingMsg{0}); }
  Cmd Update(const Msg& msg) {
    if (const auto* p = msg.As<PingMsg>()) {
      ++pings;
      seen.push_back(p->n);
      if (pings >= limit) return Task([] { return Msg(PongMsg{}); });
      // The next ping carries the following number, so seen records 0, 1, 2 for the default limit
      // of 3.
      const int next = p->n + 1;
      return Tick(std::chrono::milliseconds(10), [next] { return Msg(PingMsg{next}); });
    }
    if (msg.Is<PongMsg>()) ponged = true;
    return {};
  }
  std::string View() const { return "pings " + std::to_string(pings); }
};

TEST(HeadlessTest, TimersFireOnDemandAndMessagesAreCollected) {
  Headless h{Pinger{}};
  h.Init();
  EXPECT_EQ(h.Messages().size(), 1u) << "produced messages are collected, not delivered";
  EXPECT_EQ(h.model().pings, 0);
  // Deliver returns how many messages it handed to the model. Here that is ping 0, which schedules
  // a 10 ms timer.
  EXPECT_EQ(h.Deliver(), 1u);
  EXPECT_EQ(h.model().pings, 1);
  EXPECT_EQ(h.runner().PendingTimers(), 1u);
  // Advance returns the number of timers fired: 9 ms is short of 10 and fires none, and the next 1
  // ms fires one.
  EXPECT_EQ(h.runner().Advance(std::chrono::milliseconds(9)), 0u);
  EXPECT_EQ(h.runner().Advance(std::chrono::milliseconds(1)), 1u);
  h.Deliver();
  EXPECT_EQ(h.model().pings, 2);
  // Tick fires the next timer and delivers its ping. That third ping reaches the limit, so the
  // Pong task runs and is delivered in the same call.
  h.Tick();
  EXPECT_EQ(h.model().pings, 3);
  EXPECT_TRUE(h.model().ponged) << "the final task ran synchronously and its result was delivered";
  EXPECT_EQ(h.model().seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(h.View(), "pings 3");
}

TEST(HeadlessTest, TasksCanBeKeptForTheTestToRun) {
  // Pinger{0, 1} sets pings to 0 and limit to 1. With HeadlessOptions{false} tasks are held
  // pending rather than run, so the first ping's Pong task waits for RunTasks.
  Headless h{Pinger{0, 1}, HeadlessOptions{false}};
  h.Init();
  h.Deliver();
  EXPECT_EQ(h.runner().PendingTasks().size(), 1u);
  EXPECT_EQ(h.Last<PongMsg>(), nullptr);
  EXPECT_EQ(h.runner().RunTasks(), 1u);
  EXPECT_NE(h.Last<PongMsg>(), nullptr);
}

// Answers every ping with another ping at once: a chain without end.
struct Echo {
  // Counts the pings received. Each reply carries this count.
  int n = 0;
  Cmd Init() { return {}; }
  Cmd Update(const Msg& msg) {
    if (msg.Is<PingMsg>()) {
      ++n;
      return Emit(PingMsg{n});
    }
    return {};
  }
  std::string View() const { return {}; }
};

TEST(HeadlessTest, DeliverStopsAtItsLimit) {
  Headless h{Echo{}};
  // Send hands the ping straight to the model: n becomes 1 and ping 1 is collected.
  h.Send(PingMsg{});
  // The limit of 50 deliveries stops the endless chain. Adding these to the one from Send makes n
  // 51, and the 51st reply is still waiting.
  EXPECT_EQ(h.Deliver(50), 50u);
  EXPECT_EQ(h.model().n, 51);
  EXPECT_EQ(h.Messages().size(), 1u) << "the undelivered message is kept";
}

}  // namespace
}  // namespace tavro::tui
