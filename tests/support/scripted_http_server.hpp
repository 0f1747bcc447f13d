#pragma once

// A real HTTP server on 127.0.0.1 for client tests: it records every request as it
// arrived and answers from a script, either whole bodies or bodies streamed by a
// function while the client is already reading.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavro::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // the raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header (names compared case-insensitively), or "".
  std::string Header(std::string_view name) const;
};

// Writes a streamed body while its script function runs.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Sends the bytes at once; false once the client is gone or the server is stopping.
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Stopping() const = 0;

  // Keeps the response open for `d`, writing an event-stream comment line now and then
  // (which is also how a client that left is noticed); false when it ended early.
  bool HoldOpen(std::chrono::milliseconds d);
  // Keeps the response open until the client goes away or the server stops.
  void HoldOpenUntilGone();
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // When set, the body is sent chunked by this function as it runs; `body` is unused.
  std::function<void(StreamWriter&)> stream;
};

ScriptedResponse Reply(int status, std::string body, std::string content_type = "application/json");
ScriptedResponse StreamReply(std::function<void(StreamWriter&)> stream, int status = 200);

class ScriptedHttpServer {
 public:
  // Listening on a free port of 127.0.0.1 when the constructor returns.
  ScriptedHttpServer();
  // Wakes streaming scripts (their writes fail) and stops the server.
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseURL() const;

  // Answers for `method` and `path` (exact, query ignored): one per request in turn, the
  // last one repeating. Requests without a script get 404 "no route".
  void Script(std::string method, std::string path, std::vector<ScriptedResponse> answers);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;

 private:
  struct Route {
    std::vector<ScriptedResponse> answers;
    std::size_t served = 0;
  };

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tavro::testing
