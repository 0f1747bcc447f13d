// Following the event stream of work that a VM operation started on the server.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/services/sandbox.hpp"
#include "sdk/services/response_checks.hpp"
#include "sdk/services/sandbox_envelopes.hpp"

namespace tavro::sdk {
namespace {

constexpr std::size_t kMaxLine = 65536;
constexpr std::string_view kDataPrefix = "data: ";
// How the two outcomes that come from the operation itself begin.
constexpr std::string_view kErrorEvent = "operation error: ";
constexpr std::string_view kFailedEnd = "operation failed: ";

// Where progress lines go: the caller's queue or function, or nowhere for a plain wait.
class ProgressSink {
 public:
  ProgressSink(base::Channel<std::string>* queue, const std::function<void(std::string)>* on_line,
               const base::Context& stream_ctx)
      : queue_(queue), on_line_(on_line), stream_ctx_(stream_ctx) {}

  bool Wanted() const { return queue_ != nullptr || on_line_ != nullptr; }

  // Waits for room in the queue. False only when the stream's deadline (or the caller's
  // cancellation) came first: a reader that stopped draining must not hold the task
  // past the limit the caller set.
  bool Send(std::string line) const {
    if (on_line_ != nullptr) {
      if (*on_line_) (*on_line_)(std::move(line));
      return true;
    }
    if (queue_ == nullptr) return true;
    if (queue_->SendUntil(std::move(line), stream_ctx_)) return true;
    // A queue the caller has closed is no longer listened to; the stream is still
    // followed to its end, because its outcome is what the caller waits for.
    return !stream_ctx_.Done();
  }

 private:
  base::Channel<std::string>* queue_;
  const std::function<void(std::string)>* on_line_;
  const base::Context& stream_ctx_;
};

// What one event means: the lines that report it and, for a final event, the outcome.
struct EventEffect {
  std::vector<std::string> lines;
  std::optional<base::Result<void>> outcome;
};

EventEffect Interpret(const envelopes::OperationEvent& event) {
  EventEffect effect;
  effect.lines.push_back(fmt::format("[DEBUG] Received event - Type: {}, Success: {}, Message: {}", event.Type,
                                     event.Success, event.Message));
  if (!event.Message.empty()) {
    effect.lines.push_back(event.Message);
  } else if (!event.Type.empty() && event.Type != "connected") {
    effect.lines.push_back(fmt::format("[{}]", event.Type));
  }

  if (event.Type == "error") {
    effect.lines.push_back(fmt::format("[DEBUG] Error event: {}", event.Error));
    effect.outcome = base::Failf("{}{}", kErrorEvent, !event.Error.empty() ? event.Error : event.Message);
    return effect;
  }
  if (event.Type == "connected") {
    effect.lines.push_back("[DEBUG] SSE connected");
    return effect;
  }
  // Any other type, the empty one included, ends the work.
  effect.lines.push_back(fmt::format("[DEBUG] Event type={}, success={}", event.Type, event.Success));
  if (event.Success) {
    effect.outcome = base::Result<void>();
  } else {
    const std::string& reason = !event.Error.empty()     ? event.Error
                                : !event.Message.empty() ? event.Message
                                                         : std::string("Operation failed");
    effect.outcome = base::Failf("{}{}", kFailedEnd, reason);
  }
  return effect;
}

}  // namespace

bool IsOperationFailure(const base::Error& err) {
  // Both texts are made here with no cause underneath, so the message says it all.
  const std::string& text = err.Message();
  return err.Cause() == nullptr && (text.starts_with(kErrorEvent) || text.starts_with(kFailedEnd));
}

base::Result<void> SandboxService::MonitorOperationWithEvents(const base::Context& ctx,
                                                              std::string_view correlation_id,
                                                              base::Context::Clock::duration timeout,
                                                              base::Channel<std::string>& event_chan) const {
  return FollowEventStream(ctx, correlation_id, timeout, &event_chan, nullptr);
}

base::Result<void> SandboxService::MonitorOperationWithEvents(const base::Context& ctx,
                                                              std::string_view correlation_id,
                                                              base::Context::Clock::duration timeout,
                                                              const std::function<void(std::string)>& on_line) const {
  return FollowEventStream(ctx, correlation_id, timeout, nullptr, &on_line);
}

base::Result<void> SandboxService::MonitorOperation(const base::Context& ctx, std::string_view correlation_id,
                                                    base::Context::Clock::duration timeout) const {
  return FollowEventStream(ctx, correlation_id, timeout, nullptr, nullptr);
}

base::Result<void> SandboxService::FollowEventStream(const base::Context& ctx, std::string_view correlation_id,
                                                     base::Context::Clock::duration timeout,
                                                     base::Channel<std::string>* event_chan,
                                                     const std::function<void(std::string)>* on_line) const {
  // The stream's own deadline is its only limit; the client's per-request time-out does
  // not apply to streaming requests.
  const base::Context stream_ctx = base::Context::WithTimeout(ctx, timeout);
  auto request =
      client_.NewRequest(stream_ctx, "GET", fmt::format("/public-build/events/{}", correlation_id), std::nullopt);
  if (!request) return base::FailWrapped(request.error(), "failed to create SSE request: {}", request.error());
  request->streaming = true;

  auto response = client_.Do(std::move(*request));
  if (!response) return base::FailWrapped(response.error(), "SSE request failed: {}", response.error());
  if (response->status != 200) {
    return base::Failf("SSE connection failed ({}): {}", response->status,
                       ErrorBodyExcerpt(response->ReadAll().value_or("")));
  }

  const ProgressSink progress(event_chan, on_line, stream_ctx);
  while (true) {
    auto line = response->ReadLine(kMaxLine);
    if (!line) {
      progress.Send(fmt::format("[DEBUG] Scanner error: {}", line.error()));
      return base::FailWrapped(line.error(), "error reading SSE stream: {}", line.error());
    }
    if (!*line) {
      progress.Send("[DEBUG] SSE stream ended without receiving completion event");
      return base::Failf("SSE stream ended without completion");
    }

    const std::string_view text = **line;
    // Event names, comments, identifiers and blank lines carry nothing for us.
    if (!text.starts_with(kDataPrefix)) continue;
    const std::string_view data = text.substr(kDataPrefix.size());

    EventEffect effect;
    if (auto event = envelopes::Decode<envelopes::OperationEvent>(data, JsonInput::kWhole)) {
      effect = Interpret(*event);
    } else if (progress.Wanted()) {
      effect.lines.push_back(fmt::format("[DEBUG] Failed to parse JSON: {}, data: {}", event.error(), data));
    }

    for (auto& report : effect.lines) {
      if (progress.Send(std::move(report))) continue;
      // The deadline passed while the queue was full. An end already read is still
      // reported as it is; otherwise the deadline ends the reading.
      if (effect.outcome) return std::move(*effect.outcome);
      const base::Error stopped = stream_ctx.Err();
      progress.Send(fmt::format("[DEBUG] Scanner error: {}", stopped));
      return base::FailWrapped(stopped, "error reading SSE stream: {}", stopped);
    }
    if (effect.outcome) return std::move(*effect.outcome);
  }
}

}  // namespace tavro::sdk
