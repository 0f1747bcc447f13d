// Start Service end to end against the local platform, for a project of 10,000 files
// beside an ignored node_modules of 50,000, compared with its floor: the same steps as a
// plain shell script (local clone, copy of the kept files, add, commit, push; on the VM,
// over the same ssh configuration, the clone of the branch and the compose call).
// The two take turns; the medians and their ratio are printed with the goal (≤ 1.2).
// Needs root, as every VM sshd of the local platform does; skips otherwise.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "e2e/vm_session.hpp"
#include "sdk/models/codec.hpp"

namespace {

using nlohmann::json;
using tavro::base::ShellQuote;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr int kKeptDirs = 100, kKeptPerDir = 100;       // 10,000 kept files
constexpr int kIgnoredDirs = 500, kIgnoredPerDir = 100;  // 50,000 in node_modules
constexpr double kGoal = 1.2;

// The floor: every step Start Service takes, with nothing around it.
constexpr const char* kFloorScript = R"(set -e
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git clone -q "$HUB_URL" "$scratch/repo"
cd "$scratch/repo"
git checkout -q -b "$BRANCH"
(cd "$PROJECT" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf -
git add .
git -c user.name=floor -c user.email=floor@localhost commit -q -m "Sync from local workspace"
git push -q -u origin "$BRANCH"
ssh -F "$SSH_CONFIG" "$SSH_HOST" "mkdir -p /home/tavro/worktree && rm -rf $VM_DIR && git clone -q --branch $BRANCH $HUB_URL $VM_DIR"
ssh -F "$SSH_CONFIG" "$SSH_HOST" "cd $VM_DIR && DOCKER_HOST=unix:///var/run/docker-user.sock docker compose -f docker-compose.yml up -d"
)";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Content(int dir, int file) {
  return "// module " + std::to_string(dir) + "/" + std::to_string(file) + "\n" + std::string(200 + (file % 7) * 31, 'x') +
         "\n";
}

void MakeProject(const tavro::testing::TempDir& project) {
  if (!tavro::base::Run({.args = {"git", "init", "-q"}, .dir = project.path()})->status.Success()) std::abort();
  project.Write(".gitignore", "node_modules/\n");
  project.Write("docker-compose.yml", "services: {}\n");
  for (int d = 0; d < kKeptDirs; ++d) {
    for (int f = 0; f < kKeptPerDir; ++f) project.Write(fmt::format("src/m{}/f{}.js", d, f), Content(d, f));
  }
  for (int d = 0; d < kIgnoredDirs; ++d) {
    for (int f = 0; f < kIgnoredPerDir; ++f) {
      project.Write(fmt::format("node_modules/p{}/f{}.js", d, f), Content(d, f));
    }
  }
}

}  // namespace

int main() {
  namespace t = tavro::testing;
  std::printf("Start Service, 10,000 kept files beside a 50,000-file node_modules, %d runs each\n", kRuns);
  if (const std::string why = t::VmSession::Unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string service = fmt::format("bench{}", ::getpid());
  const json services = {{"web", {{"type", "docker-compose"}}}};
  t::TempDir seed_dir;
  const json seed = {
      {"simulators",
       {{{"id", 1}, {"name", service}, {"description", "bench"}, {"img_url", nullptr}, {"enabled", true},
         {"sim_type", "web"}, {"job_name", nullptr}, {"internal_app_port", 8080}, {"version_tag", "latest"},
         {"image_uri", nullptr}, {"repo", {{"files", {{"README.md", "# hub\n"}, {".gitignore", "node_modules/\n"}}}}}}}}};
  t::VmSessionOptions options;
  options.platform.postgres = false;
  options.platform.extra_args = {"--seed", seed_dir.Write("seed.json", seed.dump())};
  options.dataset_config = {{"services", services}};
  options.service = service;
  options.wrapped = {};  // no recording wrappers in the timed paths
  auto session = t::VmSession::Start(options);
  if (!session) {
    std::fprintf(stderr, "local platform: %s\n", session.error().Message().c_str());
    return 1;
  }
  t::VmSession& s = **session;
  const auto dataset = tavro::sdk::DecodeJSONValue<tavro::sdk::SimConfigDataset>(json{{"services", services}}).value();

  t::TempDir project;
  MakeProject(project);
  std::string clone_url;
  for (const auto& r : s.Platform().Local("repos")) {
    if (r["name"] == service) clone_url = r["clone_url"];
  }
  const std::string vm_floor_dir = "/home/tavro/worktree/" + service + "-floor";

  std::vector<double> tavro_times, floor_times;
  std::time_t last_branch_second = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Workspace branches are named after the second; one per run.
    while (std::time(nullptr) == last_branch_second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    last_branch_second = std::time(nullptr);
    {
      t::ScopedCwd cwd(project.path());
      const auto start = Clock::now();
      auto started = tavro::cli::RunStartService(s.Client(), service, dataset, s.SSH().host, s.SSH().config_path);
      tavro_times.push_back(Seconds(Clock::now() - start));
      if (!started) {
        std::fprintf(stderr, "Start Service failed: %s\n", started.error().Message().c_str());
        return 1;
      }
    }
    const auto start = Clock::now();
    auto floor = tavro::base::Run({.args = {"sh", "-c", kFloorScript},
                                   .env = {{"HUB_URL", s.Platform().CredentialedCloneURL(clone_url)},
                                           {"BRANCH", fmt::format("floor-{}", run)},
                                           {"PROJECT", project.path()},
                                           {"SSH_CONFIG", s.SSH().config_path},
                                           {"SSH_HOST", s.SSH().host},
                                           {"VM_DIR", ShellQuote(vm_floor_dir)}}});
    floor_times.push_back(Seconds(Clock::now() - start));
    if (!floor || !floor->status.Success()) {
      std::fprintf(stderr, "floor script failed: %s\n", floor ? floor->output.c_str() : floor.error().Message().c_str());
      return 1;
    }
  }
  (void)s.OnVM("rm -rf " + ShellQuote(tavro::cli::VMWorktreePath(service)) + " " + ShellQuote(vm_floor_dir));

  const double ratio = Median(tavro_times) / Median(floor_times);
  std::printf("tavro Start Service   %7.2f s (median)\n", Median(tavro_times));
  std::printf("floor (shell script)  %7.2f s (median)\n", Median(floor_times));
  std::printf("ratio                 %7.2f    goal <= %.1f: %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
  return ratio <= kGoal ? 0 : 1;
}
