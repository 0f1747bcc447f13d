// Following an operation's event stream from a real server that sends its lines with
// pauses, as the platform does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/stop_signal.hpp"
#include "sdk/client/client.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

// ClientFor puts "/api" at the end of the base URL, so the fixture's requests arrive at this full
// path.
constexpr auto kStreamPath = "/api/public-build/events/corr-1";
// Far longer than any stream here takes, so only tests that pass a short deadline on purpose are
// ended by it.
constexpr auto kLongEnough = std::chrono::seconds(20);
// How long a scripted server waits for the client before it gives up on the test.
constexpr auto kPatience = std::chrono::seconds(10);

// Builds one server-sent-events data line; the client only acts on lines that start with "data: ".
std::string Data(const std::string& json) { return "data: " + json + "\n"; }

const std::string kConnected = Data(R"({"type":"connected"})");
const std::string kComplete = Data(R"({"type":"complete","success":true})");

// The queue lines the client reports for a connected event with no message: the received-event
// debug line, then "SSE connected".
const Lines kConnectedLines = {"[DEBUG] Received event - Type: connected, Success: false, Message: ",
                               "[DEBUG] SSE connected"};
// With no message, the client reports the event type in brackets, here "[complete]", followed by
// the final debug line.
const Lines kCompleteLines = {"[DEBUG] Received event - Type: complete, Success: true, Message: ", "[complete]",
                              "[DEBUG] Event type=complete, success=true"};

Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Turns a result into one string, so outcomes and error texts can be compared directly.
std::string FollowOutcome(const base::Result<void>& r) { return r ? "ok" : "error: " + r.error().Message(); }

// Everything the queue holds now.
Lines Drain(base::Channel<std::string>& queue) {
  // TryReceive does not wait, so Drain only sees everything after the call that fills the queue
  // has returned.
  Lines out;
  while (auto line = queue.TryReceive()) out.push_back(std::move(*line));
  return out;
}

// A stream that writes `body` in one go and ends.
ScriptedResponse Sends(std::string body) {
  // The body is moved into the lambda, so the reply keeps its own copy for as long as the server
  // holds it.
  return StreamReply([body = std::move(body)](StreamWriter& w) { w.Write(body); });
}

class SandboxEventsTest : public ::testing::Test {
 protected:
  // A client whose per-request time-out is far shorter than the streams below: streams
  // must not be bound by it.
  static std::shared_ptr<const sdk::TavroClient> ClientFor(const ScriptedHttpServer& server) {
    // The retry setting lets the two server errors in ServerErrorsBeforeTheStreamAreRetried be
    // retried after 1 ms waits.
    return sdk::NewClient("test-key", {sdk::WithBaseURL(server.BaseURL() + "/api"),
                                       sdk::WithRetryConfig({3, std::chrono::milliseconds(1)}),
                                       sdk::WithTimeout(std::chrono::milliseconds(200))});
  }

  // Members are built in declaration order: the directory exists before cwd_ moves into it and is
  // removed only after cwd_ is undone, and server_ is listening before client_'s initializer reads
  // its BaseURL.
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
  ScriptedHttpServer server_;
  std::shared_ptr<const sdk::TavroClient> client_ = ClientFor(server_);
  // 50 slots hold every line these tests produce, so the fixture's queue never makes a call wait.
  base::Channel<std::string> queue_{50};

  base::Result<void> Monitor(std::chrono::milliseconds timeout = kLongEnough) {
    return client_->Sandbox.MonitorOperationWithEvents({}, "corr-1", timeout, queue_);
  }
};

TEST_F(SandboxEventsTest, ConnectedThenCompleteReportsEachEventInOrder) {
  // Only lines starting with "data: " are events: the comment, event, id and blank lines, and the
  // "data:" line with no space that carries an error type, all yield nothing. The CRLF-ended
  // connected line, with its unknown "extra" key, still parses.
  server_.Script("GET", kStreamPath,
                 {Sends(": comment\nevent: status\nid: 7\n\n" + std::string(R"(data:{"type":"error"})") + "\n" +
                        "data: " + R"({"type":"connected","extra":1})" + "\r\n" + kComplete)});

  auto result = Monitor();

  EXPECT_EQ(FollowOutcome(result), "ok");
  EXPECT_EQ(Drain(queue_), Concat({kConnectedLines, kCompleteLines}));
  // The stream is opened with one GET that carries the client's key in X-API-Key.
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kStreamPath);
  EXPECT_EQ(requests[0].Header("X-API-Key"), "test-key");
}

struct EndingCase {
  std::string name;
  std::string stream;
  std::string outcome;
  // Matchers rather than strings, so lines that hold a parser's message can be checked by prefix
  // alone.
  std::vector<Matcher<std::string>> lines;
};

std::vector<Matcher<std::string>> Exactly(const Lines& lines) {
  std::vector<Matcher<std::string>> out;
  for (const auto& l : lines) out.push_back(Eq(l));
  return out;
}

std::vector<EndingCase> EndingCases() {
  // The line queued when a stream closes without a final event.
  const Lines ended = {"[DEBUG] SSE stream ended without receiving completion event"};
  return {
      {"any other type ends the work by its success flag",
       Data(R"({"type":"progress","message":"Installing packages"})") + kComplete,
       "error: operation failed: Installing packages",
       Exactly({"[DEBUG] Received event - Type: progress, Success: false, Message: Installing packages",
                "Installing packages", "[DEBUG] Event type=progress, success=false"})},
      {"a failure without reasons", Data(R"({"type":"progress"})"), "error: operation failed: Operation failed",
       Exactly({"[DEBUG] Received event - Type: progress, Success: false, Message: ", "[progress]",
                "[DEBUG] Event type=progress, success=false"})},
      {"a failure's error comes before its message",
       Data(R"({"type":"done","success":false,"error":"disk quota","message":"stopping"})"),
       "error: operation failed: disk quota",
       Exactly({"[DEBUG] Received event - Type: done, Success: false, Message: stopping", "stopping",
                "[DEBUG] Event type=done, success=false"})},
      {"an event without type is final", Data(R"({"success":true})"), "ok",
       Exactly({"[DEBUG] Received event - Type: , Success: true, Message: ", "[DEBUG] Event type=, success=true"})},
      {"an error event falls back to its message", Data(R"({"type":"error","message":"Disk full"})"),
       "error: operation error: Disk full",
       Exactly({"[DEBUG] Received event - Type: error, Success: false, Message: Disk full", "Disk full",
                "[DEBUG] Error event: "})},
      {"an error event's error wins", Data(R"({"type":"error","error":"boom","message":"m","success":true})"),
       "error: operation error: boom",
       Exactly({"[DEBUG] Received event - Type: error, Success: true, Message: m", "m", "[DEBUG] Error event: boom"})},
      {"invalid JSON is reported and skipped", Data("{not json") + Data(R"({"type":5})") + kComplete, "ok",
       [] {
         std::vector<Matcher<std::string>> m = {
             StartsWith("[DEBUG] Failed to parse JSON: "),
             StartsWith("[DEBUG] Failed to parse JSON: ")};
         for (const auto& l : kCompleteLines) m.push_back(Eq(l));
         return m;
       }()},
      {"comments only, then the end", ": hello\n: still here\n\n", "error: SSE stream ended without completion",
       Exactly(ended)},
      {"connected, then the end", kConnected, "error: SSE stream ended without completion",
       Exactly(Concat({kConnectedLines, ended}))},
      {"a last line without newline still counts", R"(data: {"type":"complete","success":true})", "ok",
       Exactly(kCompleteLines)},
  };
}

TEST_F(SandboxEventsTest, EndingsWithAndWithoutProgressLines) {
  // Each case gets its own server and a client whose base URL has no "/api", so the path is
  // scripted without it.
  for (const auto& c : EndingCases()) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.Script("GET", "/public-build/events/corr-1", {Sends(c.stream)});
    auto client = sdk::NewClient("k", {sdk::WithBaseURL(server.BaseURL())});
    base::Channel<std::string> queue(50);

    EXPECT_EQ(FollowOutcome(client->Sandbox.MonitorOperationWithEvents({}, "corr-1", kLongEnough, queue)), c.outcome);
    EXPECT_THAT(Drain(queue), ElementsAreArray(c.lines));
    // The same stream followed without a queue must give the same outcome as the queued call.
    const auto plain = client->Sandbox.MonitorOperation({}, "corr-1", kLongEnough);
    EXPECT_EQ(FollowOutcome(plain), c.outcome);
    // Only what the operation itself reported counts as its failure.
    if (!plain) {
      // Only outcomes reported by the event itself ("operation failed" or "operation error") count
      // as operation failures; a stream that ends early does not.
      EXPECT_EQ(sdk::IsOperationFailure(plain.error()), c.outcome.starts_with("error: operation "));
    }
  }
}

TEST_F(SandboxEventsTest, InvalidJSONLineNamesTheData) {
  server_.Script("GET", kStreamPath, {Sends(Data("{not json") + kComplete)});
  ASSERT_EQ(FollowOutcome(Monitor()), "ok");
  const Lines lines = Drain(queue_);
  ASSERT_FALSE(lines.empty());
  // The parse-error line carries the parser's own message and then the raw data that failed.
  EXPECT_THAT(lines[0], StartsWith("[DEBUG] Failed to parse JSON: invalid JSON: "));
  EXPECT_THAT(lines[0], ::testing::EndsWith(", data: {not json"));
}

TEST_F(SandboxEventsTest, RefusedStreamReportsStatusAndBody) {
  server_.Script("GET", kStreamPath, {Reply(404, "unknown correlation id", "text/plain")});
  const auto refused = Monitor();
  // A 404 is not retried, and its body is part of the error; no lines reach the queue because the
  // stream never opened.
  EXPECT_EQ(FollowOutcome(refused), "error: SSE connection failed (404): unknown correlation id");
  EXPECT_FALSE(sdk::IsOperationFailure(refused.error()));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(Drain(queue_).empty());
}

TEST_F(SandboxEventsTest, ServerErrorsBeforeTheStreamAreRetried) {
  // The 503 and 502 replies come before any stream, so they are retried, and the third request
  // gets the events.
  server_.Script("GET", kStreamPath, {Reply(503, "busy"), Reply(502, "busy"), Sends(kConnected + kComplete)});
  EXPECT_EQ(FollowOutcome(Monitor()), "ok");
  EXPECT_EQ(server_.Requests().size(), 3u);
}

TEST_F(SandboxEventsTest, UnreachableServerAndUnbuildableRequest) {
  std::string dead_base;
  {
    // The server is destroyed when the block ends, so its URL then refuses connections; with zero
    // retries the call fails on the first attempt.
    ScriptedHttpServer gone;
    dead_base = gone.BaseURL();
  }
  auto dead = sdk::NewClient("k", {sdk::WithBaseURL(dead_base), sdk::WithRetryConfig({0, {}})});
  auto r = dead->Sandbox.MonitorOperation({}, "corr-1", kLongEnough);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Message(), StartsWith("SSE request failed: "));

  auto bad = sdk::NewClient("k", {sdk::WithBaseURL("http://[bad")});
  r = bad->Sandbox.MonitorOperation({}, "corr-1", kLongEnough);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Message(), StartsWith("failed to create SSE request: failed to create request: "));
}

TEST_F(SandboxEventsTest, LinesUpTo65536BytesAreReadAndLongerOnesEndTheReading) {
  // A complete event padded so that the whole line is exactly at the limit.
  const std::string head = R"(data: {"type":"complete","success":true,"message":")";
  const std::string tail = R"("})";
  // The padding fills the rest, so head, padding and tail together come to exactly 65536 bytes
  // before the newline.
  const std::string padding(65536 - head.size() - tail.size(), 'p');
  server_.Script("GET", kStreamPath, {Sends(head + padding + tail + "\n")});
  EXPECT_EQ(FollowOutcome(Monitor()), "ok");
  const Lines at_limit = Drain(queue_);
  ASSERT_EQ(at_limit.size(), 3u);
  // The three lines are the received-event debug line, the message itself (the padding) and the
  // final debug line.
  EXPECT_EQ(at_limit[1], padding);

  // "data: " plus 69994 x's makes a 70000-byte line, over the 65536 limit; reading stops there, so
  // the complete event after it is never seen.
  server_.Script("GET", kStreamPath, {Sends(kConnected + "data: " + std::string(70000 - 6, 'x') + "\n" + kComplete)});
  auto too_long = Monitor();
  EXPECT_THAT(FollowOutcome(too_long), StartsWith("error: error reading SSE stream: "));
  const Lines lines = Drain(queue_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), kConnectedLines);
  EXPECT_THAT(lines[2], StartsWith("[DEBUG] Scanner error: "));
}

TEST_F(SandboxEventsTest, StreamOutlivesTheClientRequestTimeOut) {
  // The client gives ordinary requests 200 ms; this stream stays silent (but for
  // comments) for three times that before its final event.
  server_.Script("GET", kStreamPath, {StreamReply([](StreamWriter& w) {
                   w.Write(kConnected);
                   if (w.HoldOpen(std::chrono::milliseconds(600))) w.Write(kComplete);
                 })});
  EXPECT_EQ(FollowOutcome(Monitor()), "ok");
  EXPECT_EQ(Drain(queue_), Concat({kConnectedLines, kCompleteLines}));
  // The plain call without a queue is not bound by the 200 ms request time-out either.
  EXPECT_EQ(FollowOutcome(client_->Sandbox.MonitorOperation({}, "corr-1", kLongEnough)), "ok");
}

TEST_F(SandboxEventsTest, DeadlineEndsTheReading) {
  // The server sends connected and then neither ends nor finishes, so only the 300 ms deadline can
  // end the call.
  server_.Script("GET", kStreamPath, {StreamReply([](StreamWriter& w) {
                   w.Write(kConnected);
                   w.HoldOpenUntilGone();
                 })});
  auto result = Monitor(std::chrono::milliseconds(300));
  EXPECT_THAT(FollowOutcome(result), StartsWith("error: error reading SSE stream: "));
  // A deadline is a stream-reading error, not a failure reported by the operation.
  EXPECT_FALSE(sdk::IsOperationFailure(result.error()));
  const Lines lines = Drain(queue_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), kConnectedLines);
  EXPECT_THAT(lines[2], StartsWith("[DEBUG] Scanner error: "));

  EXPECT_THAT(FollowOutcome(client_->Sandbox.MonitorOperation({}, "corr-1", std::chrono::milliseconds(300))),
              StartsWith("error: error reading SSE stream: "));
}

TEST_F(SandboxEventsTest, EventsReachTheQueueWhileTheServerIsStillSending) {
  // The server sends each next line only once the client has passed on the previous
  // one; a client that waited for the end of the body would never get there.
  base::StopSignal saw_connected;
  base::StopSignal saw_progress;
  // Waits up to kPatience for the main thread to report the line; otherwise it sends an error
  // event naming what was missing, so the test fails with a reason instead of hanging.
  auto next_or_fail = [](StreamWriter& w, const base::StopSignal& seen, const char* what) {
    if (seen.WaitFor(kPatience)) return true;
    w.Write(Data(fmt::format(R"({{"type":"error","error":"client had not passed on {} yet"}})", what)));
    return false;
  };
  // Declared after what its script uses, so it stops first.
  ScriptedHttpServer server;
  server.Script("GET", kStreamPath, {StreamReply([&](StreamWriter& w) {
                  w.Write(kConnected);
                  if (!next_or_fail(w, saw_connected, "line 1")) return;
                   // A connected event with a message yields the message line before "SSE
                   // connected", as the expected list below shows.
                   w.Write(Data(R"({"type":"connected","message":"Provisioning VM"})"));
                   if (!next_or_fail(w, saw_progress, "line 2")) return;
                   w.Write(Data(R"({"type":"ready","success":true,"message":"VM ready"})"));
                 })});

  auto client = ClientFor(server);
  // The call runs on another thread because this thread must take lines off the queue and close
  // the signals the server waits on.
  auto result = std::async(std::launch::async, [&] {
    return client->Sandbox.MonitorOperationWithEvents({}, "corr-1", kLongEnough, queue_);
  });
  Lines seen;
  // Until the call returns and its last line has been taken.
  while (true) {
    std::string line;
    // The 20 ms wait lets the loop also check whether the call has returned.
    if (queue_.ReceiveFor(std::chrono::milliseconds(20), line) == base::Channel<std::string>::Status::kValue) {
      seen.push_back(line);
      if (line == "[DEBUG] SSE connected") saw_connected.Close();
      if (line == "Provisioning VM") saw_progress.Close();
      continue;
    }
    // The loop ends only once the call is done and the queue is empty, so no line it reported is
    // missed.
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready && queue_.Size() == 0) break;
  }
  EXPECT_EQ(FollowOutcome(result.get()), "ok");
  EXPECT_EQ(seen, Concat({kConnectedLines,
                          {"[DEBUG] Received event - Type: connected, Success: false, Message: Provisioning VM",
                           "Provisioning VM", "[DEBUG] SSE connected",
                           "[DEBUG] Received event - Type: ready, Success: true, Message: VM ready", "VM ready",
                           "[DEBUG] Event type=ready, success=true"}}));
}

TEST_F(SandboxEventsTest, FullQueueStallsTheReadingUntilDrained) {
  // Two slots for the five lines this stream produces, so the client must wait after the second.
  base::Channel<std::string> small(2);
  base::StopSignal all_sent;
  ScriptedHttpServer server;
  server.Script("GET", kStreamPath, {StreamReply([&](StreamWriter& w) {
                  w.Write(kConnected + kComplete);
                  all_sent.Close();
                })});
  auto client = ClientFor(server);

  auto result = std::async(std::launch::async, [&] {
    return client->Sandbox.MonitorOperationWithEvents({}, "corr-1", kLongEnough, small);
  });
  ASSERT_TRUE(all_sent.WaitFor(kPatience));
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // Polls until the client has filled both slots, giving up after kPatience.
  while (small.Size() < small.Capacity() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(small.Size(), small.Capacity());
  // The final event has been sent, but the call cannot report it while its lines wait.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  Lines lines;
  std::string line;
  // Taking lines one by one frees slots, so the client can go on; all five must arrive in order.
  while (lines.size() < 5 && small.ReceiveFor(kPatience, line) == base::Channel<std::string>::Status::kValue) {
    lines.push_back(line);
  }
  EXPECT_EQ(FollowOutcome(result.get()), "ok");
  EXPECT_EQ(lines, Concat({kConnectedLines, kCompleteLines}));
}

TEST_F(SandboxEventsTest, DeadlineEndsAStallOnAQueueNobodyDrains) {
  // With one slot, the first connected line fits and the client then waits to queue "SSE
  // connected" until the 300 ms deadline ends the call.
  base::Channel<std::string> small(1);
  server_.Script("GET", kStreamPath, {StreamReply([](StreamWriter& w) {
                   w.Write(kConnected);
                   w.HoldOpenUntilGone();
                 })});
  auto result = client_->Sandbox.MonitorOperationWithEvents({}, "corr-1", std::chrono::milliseconds(300), small);
  EXPECT_EQ(FollowOutcome(result), "error: error reading SSE stream: context deadline exceeded");
  EXPECT_THAT(Drain(small), ElementsAre(kConnectedLines[0]));
}

TEST_F(SandboxEventsTest, FinalEventReadBeforeTheDeadlineWinsOverAFullQueue) {
  // The final event is read at once, but its report lines wait on a queue nobody drains
  // until the deadline passes: the work's own outcome is still what the call returns.
  struct Case {
    const char* name;
    std::string event;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"success", R"({"type":"complete","success":true})", "ok"},
      {"failure", R"({"type":"done","error":"no space"})", "error: operation failed: no space"},
      {"error event", R"({"type":"error","error":"disk gone"})", "error: operation error: disk gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Channel<std::string> full(1);
    // Filling the single slot beforehand makes the first report line of the final event wait until
    // the deadline passes.
    ASSERT_TRUE(full.TrySend("left over"));
    ScriptedHttpServer server;
    server.Script("GET", kStreamPath, {StreamReply([&](StreamWriter& w) {
                    w.Write(Data(c.event));
                    w.HoldOpenUntilGone();
                  })});
    auto result =
        ClientFor(server)->Sandbox.MonitorOperationWithEvents({}, "corr-1", std::chrono::milliseconds(300), full);
    EXPECT_EQ(FollowOutcome(result), c.want);
  }
}

TEST_F(SandboxEventsTest, ClosedQueueStillGivesTheOperationsOutcome) {
  server_.Script("GET", kStreamPath, {Sends(kConnected + Data(R"({"type":"done","error":"no space"})"))});
  // Closing the queue means no line can be delivered, yet the outcome still comes from the final
  // event.
  queue_.Close();
  EXPECT_EQ(FollowOutcome(Monitor()), "error: operation failed: no space");
}

}  // namespace
}  // namespace tavro::testing
