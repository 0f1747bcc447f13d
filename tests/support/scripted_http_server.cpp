#include "support/scripted_http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "base/strings.hpp"

namespace tavro::testing {
namespace {

constexpr auto kHoldOpenTick = std::chrono::milliseconds(20);

class SinkWriter final : public StreamWriter {
 public:
  SinkWriter(httplib::DataSink& sink, const std::atomic<bool>& stopping) : sink_(sink), stopping_(stopping) {}

  bool Write(std::string_view bytes) override {
    if (Stopping() || broken_) return false;
    if (!sink_.write(bytes.data(), bytes.size())) broken_ = true;
    return !broken_;
  }
  bool Stopping() const override { return stopping_.load(); }
  bool broken() const { return broken_; }

 private:
  httplib::DataSink& sink_;
  const std::atomic<bool>& stopping_;
  bool broken_ = false;
};

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  const std::string folded = base::ToLowerASCII(name);
  for (const auto& [k, v] : headers) {
    if (base::ToLowerASCII(k) == folded) return v;
  }
  return "";
}

bool StreamWriter::HoldOpen(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (!Write(": keep-alive\n")) return false;
    std::this_thread::sleep_for(kHoldOpenTick);
  }
  return true;
}

void StreamWriter::HoldOpenUntilGone() {
  while (Write(": keep-alive\n")) std::this_thread::sleep_for(kHoldOpenTick);
}

ScriptedResponse Reply(int status, std::string body, std::string content_type) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

ScriptedResponse StreamReply(std::function<void(StreamWriter&)> stream, int status) {
  ScriptedResponse r;
  r.status = status;
  r.content_type = "text/event-stream";
  r.stream = std::move(stream);
  return r;
}

ScriptedHttpServer::ScriptedHttpServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    const std::string& target = req.target;
    const auto q = target.find('?');
    rec.path = target.substr(0, q);
    if (q != std::string::npos) rec.query = target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;

    ScriptedResponse answer;
    bool found = false;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(rec);
      auto it = routes_.find({rec.method, rec.path});
      if (it != routes_.end() && !it->second.answers.empty()) {
        Route& route = it->second;
        answer = route.answers[std::min(route.served, route.answers.size() - 1)];
        ++route.served;
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    res.status = answer.status;
    if (!answer.stream) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    res.set_chunked_content_provider(
        answer.content_type, [this, stream = answer.stream](std::size_t, httplib::DataSink& sink) {
          SinkWriter writer(sink, stopping_);
          stream(writer);
          if (writer.broken() || writer.Stopping()) return false;
          sink.done();
          return true;
        });
  };
  // Handlers registered per method (not as a pre-routing hook) so that bodies are read.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTP server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose accept loop has begun.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ScriptedHttpServer::~ScriptedHttpServer() {
  stopping_.store(true);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedHttpServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::Script(std::string method, std::string path, std::vector<ScriptedResponse> answers) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = Route{std::move(answers), 0};
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace tavro::testing
