/*
 * Keeps the event history of long-running operations and lets stream readers wait for new events.
 * Push appends under the mutex and wakes every waiter; WaitEvent lets each reader walk the history
 * by its own index, so several readers can follow one operation independently. Operations
 * registers each new Operation under a fresh correlation id and keeps creation order for listing.
 */
#include "local-platform/operations.hpp"

#include "base/clock.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/time_format.hpp"

namespace tavro::local_platform {
namespace {

Json MakeEvent(std::string_view type, bool success, std::string_view error, std::string_view message,
               std::string_view stage) {
  Json e = Json::object();
  e["type"] = type;
  e["success"] = success;
  e["error"] = error;
  e["message"] = message;
  e["stage"] = stage;
  // The timestamp is taken when the event is made, not when a reader receives it.
  e["timestamp"] = IsoTimeMillis(base::SystemClock::now());
  return e;
}

}  // namespace

Operation::Operation(std::string correlation_id, std::string kind, std::string subject)
    : correlation_id_(std::move(correlation_id)), kind_(std::move(kind)), subject_(std::move(subject)) {}

void Operation::Push(Json event, StreamEnd end) {
  {
    std::lock_guard lock(mu_);
    // Any ending counts, a stall included, so a Complete pushed after End(kStall) never reaches
    // readers.
    if (end_ != StreamEnd::kOpen) return;  // nothing follows the end
    // A null event, as End sends, changes only the ending.
    if (!event.is_null()) events_.push_back(std::move(event));
    end_ = end;
  }
  // Waiters are woken after the lock is released, so they do not wake into a held mutex.
  cv_.notify_all();
}

void Operation::Progress(const std::string& message) {
  Push(MakeEvent("connected", true, "", message, "progress"), StreamEnd::kOpen);
}
void Operation::Complete(const std::string& message) {
  Push(MakeEvent("complete", true, "", message, "final"), StreamEnd::kComplete);
}
void Operation::FailFinal(const std::string& error) {
  Push(MakeEvent("complete", false, error, "", "final"), StreamEnd::kComplete);
}
void Operation::FailError(const std::string& error) {
  Push(MakeEvent("error", false, error, "", "final"), StreamEnd::kComplete);
}
void Operation::End(StreamEnd how) { Push(Json(), how); }

std::optional<Json> Operation::WaitEvent(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // A stalled stream waits like an open one: nothing more will come, but readers stay.
  cv_.wait_for(lock, timeout, [&] {
    // kStall is absent here, so a stalled reader sleeps the full timeout each round and can send a
    // keep-alive between waits.
    return index < events_.size() || end_ == StreamEnd::kComplete || end_ == StreamEnd::kDrop;
  });
  // The event is returned as a copy, so it stays valid after the lock is released.
  if (index < events_.size()) return events_[index];
  return std::nullopt;
}

StreamEnd Operation::Ending() const {
  std::lock_guard lock(mu_);
  return end_;
}

std::vector<Json> Operation::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

Json Operation::Summary() const {
  std::lock_guard lock(mu_);
  Json s = Json::object();
  s["correlation_id"] = correlation_id_;
  s["kind"] = kind_;
  s["subject"] = subject_;
  // Indexed by the enum's order: kOpen, kComplete, kDrop, kStall.
  static constexpr const char* kEnds[] = {"running", "complete", "dropped", "stalled"};
  s["state"] = kEnds[static_cast<int>(end_)];
  s["events"] = events_;
  return s;
}

std::shared_ptr<Operation> Operations::Create(const std::string& kind, const std::string& subject) {
  // The id is made outside the lock; the map serves lookups and the vector keeps creation order.
  auto op = std::make_shared<Operation>(NewCorrelationId(), kind, subject);
  std::lock_guard lock(mu_);
  by_id_[op->CorrelationId()] = op;
  in_order_.push_back(op);
  return op;
}

std::shared_ptr<Operation> Operations::Find(const std::string& correlation_id) const {
  std::lock_guard lock(mu_);
  const auto it = by_id_.find(correlation_id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Operation>> Operations::All() const {
  std::lock_guard lock(mu_);
  return in_order_;
}

Json ConnectedEvent(const std::string& correlation_id) {
  Json e = MakeEvent("connected", true, "", "", "attached");
  e["correlation_id"] = correlation_id;
  return e;
}

// The blank line ends the event in the server-sent events format.
std::string SseData(const Json& event) { return "data: " + event.dump() + "\n\n"; }

}  // namespace tavro::local_platform
