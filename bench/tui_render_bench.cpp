// The render path under the heaviest load the screens put on it: a stopwatch ticking
// every 10 ms beside a spinner, for five seconds, through the real event loop. Reports
// the CPU time the process used and the bytes written to the terminal; since only the
// elapsed-time line changes per tick, each frame should cost a few dozen bytes.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "tui/output.hpp"
#include "tui/program.hpp"
#include "tui/renderer.hpp"
#include "tui/style/style.hpp"
#include "tui/widgets/spinner.hpp"

namespace {

using namespace tavro::tui;
using namespace std::chrono_literals;

struct StopwatchTick {};

// A provisioning-like screen: a header, the elapsed time, status lines, a spinner.
class TickingModel final : public Model {
 public:
  Cmd Init() override { return Batch(spinner_.Tick(), Next()); }
  Cmd Update(const Msg& msg) override {
    if (msg.Is<StopwatchTick>()) {
      elapsed_ += 10ms;
      ++ticks_;
      return Next();
    }
    return spinner_.Update(msg);
  }
  std::string View() const override {
    const Style title = Style().Bold().Foreground("#7D56F4").MarginLeft(2).MarginTop(1);
    const Style sub = Style().Foreground("#888888").MarginLeft(2).MarginBottom(1);
    const Style time = Style().Bold().Foreground("#7D56F4").MarginLeft(2);
    const Style done = Style().Foreground("#888888").MarginLeft(4);
    const Style now = Style().Foreground("#CCCCCC").MarginLeft(2);
    std::string out = title.Render("Tavro Sandbox CLI") + "\n" + sub.Render("v1.3.3 · /home/user/project") + "\n";
    out += "\n" + time.Render(fmt::format("  ⏱  {:.1f}s elapsed", std::chrono::duration<double>(elapsed_).count())) + "\n\n";
    for (int i = 0; i < 8; ++i) out += done.Render(fmt::format("  ✓ provisioning step {} finished", i)) + "\n";
    out += now.Render("  " + spinner_.View() + " Waiting for the VM to boot...") + "\n";
    return out;
  }

 private:
  static Cmd Next() {
    return Tick(10ms, [] { return Msg(StopwatchTick{}); });
  }

 public:
  long ticks_ = 0;

 private:
  Spinner spinner_;
  std::chrono::nanoseconds elapsed_{0};
};

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_TickingModelFiveSeconds(benchmark::State& state) {
  SetDefaultColorEnv(ColorEnv{ColorProfile::kTrueColor, true});
  for (auto _ : state) {
    TickingModel model;
    CountingSink sink;
    ProgramOptions options;
    options.input_fd = -1;
    options.output = &sink;
    options.size = TerminalSize{100, 40};
    options.handle_signals = false;
    Program program(model, options);

    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(5s);
      program.Quit();
    });
    if (auto r = program.Run(); !r) state.SkipWithError(r.error().Message().c_str());
    stopper.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu_before;

    state.counters["cpu_%"] = 100.0 * cpu / wall;
    state.counters["ticks/s"] = static_cast<double>(model.ticks_) / wall;
    state.counters["bytes/s"] = static_cast<double>(sink.Bytes()) / wall;
    state.counters["frames/s"] = static_cast<double>(sink.Writes()) / wall;
    state.counters["bytes/frame"] = static_cast<double>(sink.Bytes()) / static_cast<double>(std::max<std::size_t>(1, sink.Writes()));
    state.counters["view_bytes"] = static_cast<double>(model.View().size());
  }
}
BENCHMARK(BM_TickingModelFiveSeconds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame in which a single line changed: the renderer's own cost.
void BM_RenderOneChangedLine(benchmark::State& state) {
  SetDefaultColorEnv(ColorEnv{ColorProfile::kTrueColor, true});
  TickingModel model;
  CountingSink sink;
  Renderer renderer(sink, 100, 40);
  std::string frames[2];
  frames[0] = model.View();
  for (int i = 0; i < 10; ++i) (void)model.Update(StopwatchTick{});  // 0.0s -> 0.1s
  frames[1] = model.View();
  renderer.Render(frames[0]);
  std::size_t i = 0;
  const std::size_t bytes_before = sink.Bytes();
  for (auto _ : state) renderer.Render(frames[++i % 2]);
  state.counters["bytes/frame"] =
      static_cast<double>(sink.Bytes() - bytes_before) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_RenderOneChangedLine);

}  // namespace

BENCHMARK_MAIN();
