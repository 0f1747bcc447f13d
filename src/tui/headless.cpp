/*
 * Runs commands for headless tests on a virtual clock. Run sorts each command by kind: its message
 * is collected, or it is kept as a task or a timer. FireTimers, Advance and RunTasks later produce
 * the deferred messages. Collect routes each produced message either to the printed lines or to
 * the message queue. CollectMessages and FlattenKinds inspect a command without a runner.
 */
#include "tui/headless.hpp"

#include <algorithm>

namespace tavro::tui {

void CommandRunner::Run(const Cmd& cmd) {
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      return;
    case Cmd::Kind::kTask:
      // An emitted message is produced at once even with run_tasks off, since there is no work
      // left to defer.
      if (!options_.run_tasks && cmd.emitted() == nullptr) {
        tasks_.push_back(cmd);
        return;
      }
      if (Msg m = cmd.fn()()) Collect(std::move(m));
      return;
    case Cmd::Kind::kTimer:
      // seq orders timers due at the same moment by when they were started.
      timers_.push_back(Timer{now_ + cmd.delay(), seq_++, cmd.fn()});
      return;
    case Cmd::Kind::kBatch:
      for (const auto& c : cmd.children()) Run(c);
      return;
    case Cmd::Kind::kQuit:
      quit_ = true;
      messages_.push_back(QuitMsg{});
      return;
  }
}

void CommandRunner::Collect(Msg m) {
  if (const auto* print = m.As<PrintAboveMsg>()) {
    printed_.push_back(print->text);
    return;
  }
  messages_.push_back(std::move(m));
}

std::vector<Msg> CommandRunner::TakeMessages() {
  std::vector<Msg> out = std::move(messages_);
  messages_.clear();
  return out;
}

CommandRunner::Duration CommandRunner::NextTimerIn() const {
  if (timers_.empty()) return Duration::zero();
  Duration due = timers_.front().due;
  for (const auto& t : timers_) due = std::min(due, t.due);
  // The earliest due time minus now; for example, timers at 30 ms and 10 ms with the clock at 4 ms
  // give 6 ms.
  return due - now_;
}

void CommandRunner::FireUntil(Duration limit, std::size_t count_limit, std::size_t& fired) {
  // Only the timers pending now: those their functions start wait for the next call.
  std::vector<Timer> due;
  std::vector<Timer> later;
  for (auto& t : timers_) {
    if (t.due <= limit) {
      due.push_back(std::move(t));
    } else {
      later.push_back(std::move(t));
    }
  }
  timers_ = std::move(later);
  // Earliest first, with ties in start order. The clock moves to each timer's due time before its
  // function runs, and never moves back.
  std::sort(due.begin(), due.end(),
            [](const Timer& a, const Timer& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
  for (auto& t : due) {
    if (fired >= count_limit) {
      timers_.push_back(std::move(t));
      continue;
    }
    now_ = std::max(now_, t.due);
    if (Msg m = t.fn()) Collect(std::move(m));
    ++fired;
  }
}

std::size_t CommandRunner::FireTimers() {
  std::size_t fired = 0;
  Duration last = now_;
  for (const auto& t : timers_) last = std::max(last, t.due);
  // The limit is the latest pending due time, so every timer pending now fires and the clock ends
  // at the last one.
  FireUntil(last, static_cast<std::size_t>(-1), fired);
  return fired;
}

std::size_t CommandRunner::Advance(Duration d) {
  std::size_t fired = 0;
  const Duration target = now_ + d;
  FireUntil(target, static_cast<std::size_t>(-1), fired);
  // The clock reaches the target even when no timer fell due; for example, Advance(50ms) from 0
  // leaves Now() at 50 ms.
  now_ = target;
  return fired;
}

std::size_t CommandRunner::RunTasks() {
  std::vector<Cmd> tasks = std::move(tasks_);
  tasks_.clear();
  for (const auto& t : tasks) {
    if (Msg m = t.fn()()) Collect(std::move(m));
  }
  return tasks.size();
}

std::vector<Msg> CollectMessages(const Cmd& cmd) {
  std::vector<Msg> out;
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      break;
    case Cmd::Kind::kTask:
    case Cmd::Kind::kTimer:
      // A timer fires at once, and its delay is ignored.
      if (Msg m = cmd.fn()()) out.push_back(std::move(m));
      break;
    case Cmd::Kind::kBatch:
      for (const auto& c : cmd.children()) {
        auto sub = CollectMessages(c);
        out.insert(out.end(), sub.begin(), sub.end());
      }
      break;
    case Cmd::Kind::kQuit:
      out.push_back(QuitMsg{});
      break;
  }
  return out;
}

std::vector<Cmd::Kind> FlattenKinds(const Cmd& cmd) {
  std::vector<Cmd::Kind> out;
  if (cmd.kind() == Cmd::Kind::kBatch) {
    for (const auto& c : cmd.children()) {
      auto sub = FlattenKinds(c);
      out.insert(out.end(), sub.begin(), sub.end());
    }
  } else if (cmd) {
    out.push_back(cmd.kind());
  }
  return out;
}

}  // namespace tavro::tui
