#pragma once

// Drives a model without a terminal, for tests of widgets and screens:
//
//   tui::Headless<tui::List> h(list);
//   h.Init();
//   h.Key("down");
//   h.Type("abc");                       // one KeyMsg per character
//   EXPECT_EQ(h.model().Index(), 1);
//   EXPECT_NE(h.View().find("abc"), std::string::npos);  // escape codes stripped
//
// Commands returned by Init and Update are run at once: tasks synchronously (or, with
// `run_tasks` off, kept for the test to inspect and run), timers kept until the test
// fires them, quit recorded. The messages that commands produce are collected, not fed
// back; Deliver() hands them to the model (and whatever those produce, in turn).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/style/width.hpp"

namespace tavro::tui {

struct HeadlessOptions {
  // Run tasks synchronously when they are returned (else keep them in PendingTasks).
  bool run_tasks = true;
};

// Command handling shared by every Headless<M>: a virtual clock for timers, collected
// messages, kept tasks, the quit flag.
class CommandRunner {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit CommandRunner(HeadlessOptions options = {}) : options_(options) {}

  void Run(const Cmd& cmd);

  // Messages produced and not yet delivered or taken, oldest first.
  const std::vector<Msg>& Messages() const { return messages_; }
  std::vector<Msg> TakeMessages();
  void ClearMessages() { messages_.clear(); }

  // Timers not yet fired.
  std::size_t PendingTimers() const { return timers_.size(); }
  // The delay left of the next timer to fire (zero when none).
  Duration NextTimerIn() const;
  // Fires every pending timer, earliest first, moving the clock to the last one;
  // returns how many fired. Timers started meanwhile wait for the next call.
  std::size_t FireTimers();
  // Moves the clock forward, firing the timers that fall due; returns how many fired.
  std::size_t Advance(Duration d);

  // Tasks kept because `run_tasks` is off.
  const std::vector<Cmd>& PendingTasks() const { return tasks_; }
  // Runs the kept tasks now, collecting their messages; returns how many ran.
  std::size_t RunTasks();

  bool QuitRequested() const { return quit_; }
  Duration Now() const { return now_; }

  // What was printed above the frame (PrintAboveMsg texts), oldest first. Such
  // messages are kept here, never delivered to the model.
  const std::vector<std::string>& Printed() const { return printed_; }
  // A LinePrinter that adds to Printed(), for work that prints while it runs. It must
  // not outlive the runner.
  LinePrinter Printer() {
    return [this](std::string text) { printed_.push_back(std::move(text)); };
  }

 private:
  struct Timer {
    Duration due;
    std::uint64_t seq;
    Cmd::Fn fn;
  };
  void FireUntil(Duration limit, std::size_t count_limit, std::size_t& fired);

  void Collect(Msg m);

  HeadlessOptions options_;
  std::vector<Msg> messages_;
  std::vector<std::string> printed_;
  std::vector<Timer> timers_;
  std::vector<Cmd> tasks_;
  std::uint64_t seq_ = 0;
  Duration now_{};
  bool quit_ = false;
};

template <typename M>
class Headless {
 public:
  explicit Headless(M model, HeadlessOptions options = {}) : model_(std::move(model)), runner_(options) {}

  // Calls Init and runs its command; returns the command.
  Cmd Init() { return Run(model_.Init()); }
  // Update with `msg`, then runs the command it returns; returns the command.
  Cmd Send(const Msg& msg) { return Run(model_.Update(msg)); }
  Cmd Key(std::string_view text) { return Send(KeyMsg{std::string(text)}); }
  // One key after another; returns the last key's command.
  Cmd Keys(std::initializer_list<std::string_view> keys) {
    Cmd last;
    for (auto k : keys) last = Key(k);
    return last;
  }
  // Every character of `text` as its own key press.
  Cmd Type(std::string_view text) {
    Cmd last;
    for (const Rune& r : Runes(text)) last = Key(r.bytes);
    return last;
  }
  Cmd Paste(std::string_view text) { return Send(KeyMsg{std::string(text), true}); }
  Cmd Resize(int width, int height) { return Send(WindowSizeMsg{width, height}); }

  // Hands the collected messages to the model one at a time, and the messages their
  // commands produce after them, until none are left or `limit` were delivered (so a
  // chain of ticks cannot run forever). QuitMsg is not delivered. Returns how many were.
  std::size_t Deliver(std::size_t limit = 1000) {
    std::size_t delivered = 0;
    while (delivered < limit) {
      auto msgs = runner_.TakeMessages();
      if (msgs.empty()) break;
      std::size_t i = 0;
      for (; i < msgs.size() && delivered < limit; ++i) {
        if (msgs[i].template Is<QuitMsg>()) continue;
        Send(msgs[i]);
        ++delivered;
      }
      if (i < msgs.size()) {
        // Put back what the limit left, ahead of anything newer.
        auto newer = runner_.TakeMessages();
        std::vector<Msg> rest(msgs.begin() + static_cast<std::ptrdiff_t>(i), msgs.end());
        rest.insert(rest.end(), newer.begin(), newer.end());
        for (auto& m : rest) Requeue(std::move(m));
      }
    }
    return delivered;
  }
  // Fires the pending timers and delivers what they (and what follows) produce.
  std::size_t Tick() {
    const std::size_t fired = runner_.FireTimers();
    Deliver();
    return fired;
  }

  // The view with escape sequences removed, and as drawn.
  std::string View() const { return StripAnsi(model_.View()); }
  std::string RawView() const { return model_.View(); }

  M& model() { return model_; }
  const M& model() const { return model_; }
  CommandRunner& runner() { return runner_; }

  const std::vector<Msg>& Messages() const { return runner_.Messages(); }
  std::vector<Msg> TakeMessages() { return runner_.TakeMessages(); }
  // The last collected message of type T, or null.
  template <typename T>
  const T* Last() const {
    const auto& msgs = runner_.Messages();
    for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
      if (const T* p = it->template As<T>()) return p;
    }
    return nullptr;
  }
  // Every collected message of type T, in order.
  template <typename T>
  std::vector<T> All() const {
    std::vector<T> out;
    for (const auto& m : runner_.Messages()) {
      if (const T* p = m.template As<T>()) out.push_back(*p);
    }
    return out;
  }
  bool QuitRequested() const { return runner_.QuitRequested(); }
  const std::vector<std::string>& Printed() const { return runner_.Printed(); }

 private:
  Cmd Run(Cmd cmd) {
    runner_.Run(cmd);
    return cmd;
  }
  void Requeue(Msg m) { runner_.Run(Emit(std::move(m))); }

  M model_;
  CommandRunner runner_;
};

// Messages a command would produce right away, without a model: tasks run, timers
// fired at once, batches flattened, quit as QuitMsg. For asserting on a returned command.
std::vector<Msg> CollectMessages(const Cmd& cmd);

// The command's kinds in a batch tree, flattened (tests check "a tick and a task").
std::vector<Cmd::Kind> FlattenKinds(const Cmd& cmd);

}  // namespace tavro::tui
