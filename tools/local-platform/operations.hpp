#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

// How an operation's stream ends once its events are out.
enum class StreamEnd {
  kOpen,      // still running
  kComplete,  // its last event was final
  kDrop,      // the server closes the stream without a final event
  kStall,     // the stream stays open, sending only keep-alive comments
};

// One long-running piece of work that clients follow through the event stream. Every
// client gets the whole history from the start, so a late reader misses nothing.
class Operation {
 public:
  Operation(std::string correlation_id, std::string kind, std::string subject);

  const std::string& CorrelationId() const { return correlation_id_; }
  const std::string& Kind() const { return kind_; }
  const std::string& Subject() const { return subject_; }

  // A progress line. Only "connected" keeps a client reading, so progress travels as
  // events of that type with a message (and "stage": "progress" for human readers).
  void Progress(const std::string& message);
  // The final event: type "complete" with the success flag, or type "error".
  void Complete(const std::string& message);
  void FailFinal(const std::string& error);       // "complete" with success false
  void FailError(const std::string& error);       // type "error"
  void End(StreamEnd how);                        // kDrop or kStall without a final event

  // Waits until event `index` exists, the stream has ended (a stall does not end it), or
  // `timeout` passes.
  // Returns the event, or nullopt (check Ended()).
  std::optional<Json> WaitEvent(std::size_t index, std::chrono::milliseconds timeout) const;
  StreamEnd Ending() const;
  std::vector<Json> Events() const;
  Json Summary() const;

 private:
  void Push(Json event, StreamEnd end);

  const std::string correlation_id_;
  const std::string kind_;
  const std::string subject_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Json> events_;
  StreamEnd end_ = StreamEnd::kOpen;
};

// The operations by correlation identifier.
class Operations {
 public:
  std::shared_ptr<Operation> Create(const std::string& kind, const std::string& subject);
  std::shared_ptr<Operation> Find(const std::string& correlation_id) const;
  std::vector<std::shared_ptr<Operation>> All() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Operation>> by_id_;
  std::vector<std::shared_ptr<Operation>> in_order_;
};

// The event a stream sends first, before the operation's own events.
Json ConnectedEvent(const std::string& correlation_id);
// "data: <json>\n\n"
std::string SseData(const Json& event);

}  // namespace tavro::local_platform
