/*
 * Children are built by copying the parent, then tightening its deadline or appending a stop
 * signal. A child therefore holds every signal its ancestors had and counts as cancelled when any
 * one of them closes. Sleeping combines the deadline with the newest signal.
 */
#include "base/context.hpp"

#include <algorithm>
#include <thread>

namespace tavro::base {

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = parent;
  // The earlier deadline wins: a child asking for a later deadline than its parent keeps the
  // parent's.
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  Context c = parent;
  auto signal = std::make_shared<StopSignal>();
  c.cancels_.push_back(signal);
  return {c, [signal] { signal->Close(); }};
}

Context Context::WithStopSignal(const Context& parent, std::shared_ptr<StopSignal> signal) {
  Context c = parent;
  c.cancels_.push_back(std::move(signal));
  return c;
}

bool Context::Cancelled() const {
  return std::any_of(cancels_.begin(), cancels_.end(), [](const auto& s) { return s->Closed(); });
}

Error Context::Err() const {
  if (Cancelled()) return Error("context canceled");
  return Error("context deadline exceeded");
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!deadline_) return std::nullopt;
  return std::max(Clock::duration::zero(), *deadline_ - Clock::now());
}

bool Context::SleepFor(Clock::duration d) const {
  const auto wake = Clock::now() + d;
  const auto until = deadline_ ? std::min(wake, *deadline_) : wake;
  if (cancels_.empty()) {
    std::this_thread::sleep_until(until);
  } else {
    // Only the newest signal can be waited on directly; older ones are rare and
    // checked in short slices.
    const auto slice = cancels_.size() == 1 ? Clock::duration::max() : Clock::duration(std::chrono::milliseconds(20));
    // Each wake re-checks the clock and every signal, so an early or spurious return from WaitFor
    // just loops.
    while (Clock::now() < until && !Cancelled()) {
      auto step = until - Clock::now();
      if (step > slice) step = slice;
      cancels_.back()->WaitFor(step);
    }
  }
  // True only when the full sleep elapsed: a deadline before `wake` cuts the sleep short and
  // yields false even without any cancellation.
  return !Done() && Clock::now() >= wake;
}

}  // namespace tavro::base
