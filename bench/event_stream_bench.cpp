// The event stream of a VM operation: progress events from a local HTTP server, read by
// MonitorOperationWithEvents and sent line by line to a queue that a consumer drains,
// as the provisioning screen does. Reported: queue lines per second (three per progress
// event, as the platform's events carry a message), with the server writing as fast as
// the client reads.

#include <benchmark/benchmark.h>

#include <thread>

#include "base/channel.hpp"
#include "sdk/client/client.hpp"
#include "support/scripted_http_server.hpp"

namespace {

constexpr int kEvents = 20000;
constexpr std::size_t kQueue = 100;

std::string Stream() {
  std::string body;
  for (int i = 0; i < kEvents; ++i) {
    body += R"(data: {"type":"connected","success":true,"error":"","message":"Provisioning step )" +
            std::to_string(i) + R"( of the VM","stage":"progress","timestamp":"2025-12-23T04:28:21.123Z"})" + "\n\n";
  }
  return body + R"(data: {"type":"complete","success":true,"error":"","message":"ready","stage":"final"})" "\n\n";
}

void BM_EventStreamToQueue(benchmark::State& state) {
  using tavro::testing::ScriptedHttpServer;
  static const std::string body = Stream();
  ScriptedHttpServer server;
  server.Script("GET", "/api/public-build/events/corr-1",
                {tavro::testing::StreamReply([](tavro::testing::StreamWriter& w) {
                  // In pieces of 16 KiB, as a server flushes them.
                  for (std::size_t at = 0; at < body.size(); at += 16384) {
                    if (!w.Write(std::string_view(body).substr(at, 16384))) return;
                  }
                })});
  auto client = tavro::sdk::NewClient("bench-key", {tavro::sdk::WithBaseURL(server.BaseURL() + "/api")});
  std::int64_t lines = 0;
  for (auto _ : state) {
    tavro::base::Channel<std::string> queue(kQueue);
    std::thread reader([&] {
      auto done = client->Sandbox.MonitorOperationWithEvents({}, "corr-1", std::chrono::minutes(1), queue);
      if (!done) state.SkipWithError(done.error().Message().c_str());
      queue.Close();
    });
    while (queue.Receive()) ++lines;
    reader.join();
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventStreamToQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
