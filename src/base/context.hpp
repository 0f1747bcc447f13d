#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/stop_signal.hpp"

namespace tavro::base {

// What a caller allows an operation: an optional deadline and a cancel signal.
// Context{} is the background context: no deadline, never cancelled.
// Contexts are cheap values; derived contexts see their parent's cancellation.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;

  // A child that ends at `deadline` or earlier if the parent does.
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);
  // A child and the function that cancels it (and only it).
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that is cancelled when `signal` closes (a signal others already hold).
  static Context WithStopSignal(const Context& parent, std::shared_ptr<StopSignal> signal);

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  bool Cancelled() const;
  bool DeadlineExceeded() const { return deadline_ && Clock::now() >= *deadline_; }
  bool Done() const { return Cancelled() || DeadlineExceeded(); }
  // False for the background context, which never ends.
  bool CanEnd() const { return deadline_.has_value() || !cancels_.empty(); }
  // "context canceled" or "context deadline exceeded"; only meaningful when Done().
  Error Err() const;

  // Time left before the deadline (nullopt without deadline; zero once passed).
  std::optional<Clock::duration> Remaining() const;

  // Sleeps for `d` or until the context ends; returns false when it ended first.
  bool SleepFor(Clock::duration d) const;

 private:
  std::optional<Clock::time_point> deadline_;
  std::vector<std::shared_ptr<StopSignal>> cancels_;
};

}  // namespace tavro::base
