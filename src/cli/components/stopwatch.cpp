/*
 * Runs a stopwatch on messages alone: the commands built here emit messages, and only Update
 * changes the running flag, the elapsed time and the tick tag. Each tick it accepts adds one
 * Interval and schedules the next tick, so a single chain keeps going while the watch runs.
 */
#include "cli/components/stopwatch.hpp"

#include <fmt/format.h>

#include <atomic>

namespace tavro::cli {

namespace {
// Identities handed out so far; stopwatches may be made from any thread.
std::atomic<int> lastID{0};
}  // namespace

// fetch_add returns the old count, so the first caller gets 1.
int nextID() { return lastID.fetch_add(1) + 1; }

Stopwatch::Stopwatch(Duration interval) : Interval(interval), id_(nextID()) {}

Stopwatch NewStopwatch() { return NewStopwatchWithInterval(std::chrono::milliseconds(10)); }

Stopwatch NewStopwatchWithInterval(Stopwatch::Duration interval) { return Stopwatch(interval); }

tui::Cmd Stopwatch::TickAfterInterval() const {
  // The tag is captured now; each accepted tick raises tag_, so only the newest pending tick still
  // matches.
  return tui::Tick(Interval, [id = id_, tag = tag_]() -> tui::Msg { return TickMsg{id, tag}; });
}

tui::Cmd Stopwatch::Start() const { return tui::Batch(tui::Emit(StartStopMsg{id_, true}), TickAfterInterval()); }

tui::Cmd Stopwatch::Stop() const { return tui::Emit(StartStopMsg{id_, false}); }

tui::Cmd Stopwatch::Toggle() const { return running_ ? Stop() : Start(); }

tui::Cmd Stopwatch::Reset() const { return tui::Emit(ResetMsg{id_}); }

tui::Cmd Stopwatch::Update(const tui::Msg& msg) {
  if (const auto* m = msg.As<StartStopMsg>()) {
    if (m->ID == id_) running_ = m->Running;
    return {};
  }
  if (const auto* m = msg.As<ResetMsg>()) {
    if (m->ID == id_) d_ = Duration::zero();
    return {};
  }
  if (const auto* m = msg.As<TickMsg>()) {
    // Dropping ticks while stopped ends the chain; a later Start begins a new one.
    if (!running_ || m->ID != id_) return {};
    // A tick of an older chain: the newer chain counts this interval.
    if (m->tag > 0 && m->tag != tag_) return {};
    d_ += Interval;
    ++tag_;
    return TickAfterInterval();
  }
  return {};
}

std::string Stopwatch::View() const {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t ns = d_.count();
  // Whole seconds and the remainder are converted separately: 65,300,000,000 ns gives 65.3 s,
  // which is shown as 1m 5.3s.
  const double seconds = static_cast<double>(ns / kNanosPerSecond) +
                         static_cast<double>(ns % kNanosPerSecond) / static_cast<double>(kNanosPerSecond);
  if (seconds < 60) return fmt::format("{:.1f}s", seconds);
  const auto minutes = static_cast<std::int64_t>(seconds / 60);
  return fmt::format("{}m {:.1f}s", minutes, seconds - static_cast<double>(minutes) * 60);
}

}  // namespace tavro::cli
