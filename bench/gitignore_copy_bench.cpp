// The working-tree copy of Start Service on a generated project: 10,000 kept files in
// 100 directories beside an ignored node_modules of 50,000 files. Three ways:
//   - the copy itself (one `git check-ignore --stdin` process for the whole walk);
//   - one `git check-ignore -q <path>` process per path, timed on a sample of 1,000 of
//     the paths that walk asks about and scaled to all of them; only the processes are
//     counted, not the copying, so the figure is a lower bound of that way;
//   - `cp -r` of a directory holding only the kept files.
// After the runs the copy's tree and cp's tree are compared file by file. The goal: at
// least 50 times faster than one process per path, at most twice the time of cp -r.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "cli/workflows/gitignore_copy.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavro::base::JoinPath;

constexpr int kKeptDirs = 100, kKeptPerDir = 100;       // 10,000 kept files
constexpr int kIgnoredDirs = 500, kIgnoredPerDir = 100;  // 50,000 in node_modules
constexpr int kSample = 1000;

struct Project {
  std::string root;  // removed at the end
  std::string src;   // the project, a git work tree
  std::string kept;  // the kept files alone, for cp -r
  std::vector<std::string> asked;  // what the per-path way asks, in walk order
};

std::string Content(int dir, int file) {
  return "// module " + std::to_string(dir) + "/" + std::to_string(file) + "\n" + std::string(200 + (file % 7) * 31, 'x') +
         "\n";
}

void Write(const std::string& path, const std::string& data, mode_t mode = 0644) {
  if (!tavro::base::WriteFile(path, data, mode)) std::abort();
}

const Project& TheProject() {
  static const Project project = [] {
    Project p;
    p.root = tavro::base::MakeTempDir("tavro-copy-bench-").value();
    p.src = JoinPath(p.root, "src");
    p.kept = JoinPath(p.root, "kept");
    for (const auto& d : {p.src, p.kept}) fs::create_directories(d);
    if (!tavro::base::Run({.args = {"git", "init", "-q"}, .dir = p.src})->status.Success()) std::abort();
    Write(JoinPath(p.src, ".gitignore"), "node_modules/\n*.log\n");
    Write(JoinPath(p.kept, ".gitignore"), "node_modules/\n*.log\n");
    p.asked.push_back("node_modules");
    for (int d = 0; d < kIgnoredDirs; ++d) {
      const std::string dir = JoinPath(p.src, "node_modules/pkg" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kIgnoredPerDir; ++f) Write(JoinPath(dir, "f" + std::to_string(f) + ".js"), Content(d, f));
    }
    for (int d = 0; d < kKeptDirs; ++d) {
      char name[16];
      std::snprintf(name, sizeof name, "mod%03d", d);
      p.asked.push_back(name);
      for (const auto& base : {p.src, p.kept}) fs::create_directories(JoinPath(base, name));
      std::vector<std::string> files;
      for (int f = 0; f < kKeptPerDir; ++f) {
        char file[32];
        std::snprintf(file, sizeof file, "file%03d.js", f);
        files.push_back(std::string(name) + "/" + file);
      }
      std::sort(files.begin(), files.end());
      for (int f = 0; f < kKeptPerDir; ++f) {
        for (const auto& base : {p.src, p.kept}) Write(JoinPath(base, files[f]), Content(d, f));
        p.asked.push_back(files[f]);
      }
    }
    return p;
  }();
  return project;
}

std::string FreshDir(const std::string& name) {
  const std::string dir = JoinPath(TheProject().root, name);
  (void)tavro::base::RemoveAll(dir);
  fs::create_directories(dir);
  return dir;
}

double coprocess_s = 0, per_path_s = 0, cp_s = 0;

void Keep(double& best, double seconds) { best = best == 0 ? seconds : std::min(best, seconds); }

void BM_CopyWithOneCheckIgnoreProcess(benchmark::State& state) {
  const Project& p = TheProject();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dst = FreshDir("out-coprocess");
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!tavro::cli::copyFilesRespectingGitignore(p.src, dst)) state.SkipWithError("copy failed");
    Keep(coprocess_s, std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["files"] = kKeptDirs * kKeptPerDir;
}
BENCHMARK(BM_CopyWithOneCheckIgnoreProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneProcessPerPathScaled(benchmark::State& state) {
  const Project& p = TheProject();
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSample; ++i) {
      auto r = tavro::base::Run({.args = {"git", "check-ignore", "-q", p.asked[static_cast<std::size_t>(i)]}, .dir = p.src});
      benchmark::DoNotOptimize(r);
    }
    const double sample = std::chrono::duration<double>(Clock::now() - start).count();
    const double scaled = sample * static_cast<double>(p.asked.size()) / kSample;
    state.SetIterationTime(scaled);
    Keep(per_path_s, scaled);
  }
  state.counters["paths"] = static_cast<double>(p.asked.size());
  state.counters["sampled"] = kSample;
}
BENCHMARK(BM_OneProcessPerPathScaled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_CpOfTheKeptFiles(benchmark::State& state) {
  const Project& p = TheProject();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dst = JoinPath(TheProject().root, "out-cp");
    (void)tavro::base::RemoveAll(dst);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto r = tavro::base::Run({.args = {"cp", "-r", p.kept, dst}});
    if (!r || !r->status.Success()) state.SkipWithError("cp failed");
    Keep(cp_s, std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_CpOfTheKeptFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = tavro::base::ReadFile(e.path().string()).value();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)TheProject();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Project& p = TheProject();
  int status = 0;
  const std::string copied = JoinPath(p.root, "out-coprocess"), by_cp = JoinPath(p.root, "out-cp");
  if (fs::exists(copied) && fs::exists(by_cp)) {
    const auto a = Tree(copied), b = Tree(by_cp);
    const bool same = a == b && a.size() == static_cast<std::size_t>(kKeptDirs * kKeptPerDir + 1);
    std::printf("\nresulting trees: %s (%zu files by the copy, %zu by cp -r)\n", same ? "identical" : "DIFFERENT", a.size(),
                b.size());
    if (!same) status = 1;
  }
  if (coprocess_s > 0 && per_path_s > 0 && cp_s > 0) {
    const double speedup = per_path_s / coprocess_s, vs_cp = coprocess_s / cp_s;
    std::printf("copy %.0f ms; one process per path (scaled, processes only) %.0f ms; cp -r %.0f ms\n",
                coprocess_s * 1000, per_path_s * 1000, cp_s * 1000);
    std::printf("%.0fx faster than one process per path (goal: at least 50x): %s\n", speedup,
                speedup >= 50 ? "met" : "MISSED");
    std::printf("%.2fx the time of cp -r (goal: at most 2x): %s\n", vs_cp, vs_cp <= 2 ? "met" : "MISSED");
  }
  (void)tavro::base::RemoveAll(p.root);
  return status;
}
