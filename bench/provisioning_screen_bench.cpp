// The VM configuration screen while a VM is provisioned: the real screen, its real
// creation command against a small platform stand-in on loopback that accepts the VM and
// then streams one progress event a second, the status queue polled every 100 ms, the
// stopwatch ticking every 10 ms and the spinner turning, all in the real event loop
// writing to a counting sink for five seconds. Reports the CPU share of the process
// and the bytes written to the terminal per second beside their goals.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/screens/vm_config.hpp"
#include "cli/screens/vm_config_form.hpp"
#include "sdk/client/client.hpp"
#include "tui/model.hpp"
#include "tui/output.hpp"
#include "tui/program.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavro;

constexpr double kGoalCpuPercent = 2.0;
constexpr double kGoalBytesPerSecond = 3 * 1024.0;
constexpr auto kMeasured = 5s;
constexpr auto kEventEvery = 1s;
// Fewer rows than the provisioning view soon has, as on most terminals.
constexpr int kRows = 40;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Just enough of the platform for one creation: the create call answered at once, the
// provisioning stream sending a progress event every kEventEvery until stopped.
class PlatformStandIn {
 public:
  PlatformStandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~PlatformStandIn() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }
  std::string BaseURL() const { return fmt::format("http://127.0.0.1:{}/api", port_); }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  void Serve(int fd) {
    std::string request;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
      header_end = request.find("\r\n\r\n");
    }
    if (request.starts_with("POST ")) {
      // The body is not needed; it is read so the client sees a clean exchange.
      const auto at = request.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
      while (request.size() < header_end + 4 + length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string body =
          R"({"job_public_id":"sbx-bench","job_group_id":"grp-bench","url":"u","status":"provisioning",)"
          R"("correlation_id":"corr-bench"})";
      SendAll(fd, fmt::format("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                              "Connection: close\r\n\r\n{}",
                              body.size(), body));
      return;
    }
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                "data: {\"type\":\"connected\"}\n");
    for (int i = 1; !stopping_; ++i) {
      for (auto waited = 0ms; waited < kEventEvery && !stopping_; waited += 50ms) std::this_thread::sleep_for(50ms);
      SendAll(fd, fmt::format("data: {{\"type\":\"connected\",\"message\":\"Provisioning step {}\"}}\n", i));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

void BM_ProvisioningScreen(benchmark::State& state) {
  tui::SetDefaultColorEnv(tui::ColorEnv{tui::ColorProfile::kTrueColor, true});
  for (auto _ : state) {
    auto platform = std::make_unique<PlatformStandIn>();
    auto client = sdk::NewClient("bench-key", {sdk::WithBaseURL(platform->BaseURL())});
    tui::ValueModel<cli::VMConfigModel> model(
        cli::NewVMConfigModelFromConfig(client, "base", cli::buildConfig(std::nullopt, 1, 512, 10240), ""));
    tui::CountingSink sink;
    tui::ProgramOptions options;
    options.input_fd = -1;
    options.output = &sink;
    options.size = tui::TerminalSize{100, kRows};
    options.handle_signals = false;
    tui::Program program(model, options);

    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(kMeasured);
      program.Quit();
    });
    if (auto r = program.Run(); !r) state.SkipWithError(r.error().Message().c_str());
    stopper.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu_before;

    const auto& screen = model.value();
    if (!screen.Creating()) state.SkipWithError("the screen left its provisioning phase");
    state.counters["cpu_%"] = 100.0 * cpu / wall;
    state.counters["goal_cpu_%"] = kGoalCpuPercent;
    state.counters["bytes/s"] = static_cast<double>(sink.Bytes()) / wall;
    state.counters["goal_bytes/s"] = kGoalBytesPerSecond;
    state.counters["frames/s"] = static_cast<double>(sink.Writes()) / wall;
    state.counters["status_lines"] = static_cast<double>(screen.StatusMessages().size());
    // The stream ends with the stand-in; the creation command, still reading it on a
    // worker, then finishes before the benchmark goes on.
    platform.reset();
    std::this_thread::sleep_for(200ms);
    state.SetLabel(fmt::format("cpu {:.2f}% (goal <= {}%), {:.0f} B/s (goal <= {:.0f} B/s)", 100.0 * cpu / wall,
                               kGoalCpuPercent, static_cast<double>(sink.Bytes()) / wall, kGoalBytesPerSecond));
  }
}
BENCHMARK(BM_ProvisioningScreen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
