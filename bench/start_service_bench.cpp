// Start Service end to end against the local platform, for a project of 10,000 files
// beside an ignored node_modules of 50,000, against the same steps done by hand:
//   - a first Start Service (nothing kept: no clone here, no worktree on the VM, no SSH
//     connection) against the first floor: a shell script that clones, copies the kept
//     files, adds, commits and pushes, then over the same ssh configuration clones the
//     branch on the VM and calls compose;
//   - a second Start Service after one file changed, against the first run and against
//     the second floor: the one file copied into the floor's clone, committed and
//     pushed, then on the VM (a new connection for each step) the branch fetched and
//     checked out, and compose called.
// It also counts the SSH logins each Start Service cost the VM (its sshd's log). The
// runs take turns; medians and ratios are printed with their goals. Needs root, as
// every VM sshd of the local platform does; skips otherwise.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "cli/workflows/remote_command.hpp"
#include "cli/workflows/workspace_publish.hpp"
#include "e2e/vm_session.hpp"
#include "sdk/models/codec.hpp"

namespace {

using nlohmann::json;
using tavro::base::ShellQuote;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kKeptDirs = 100, kKeptPerDir = 100;       // 10,000 kept files
constexpr int kIgnoredDirs = 500, kIgnoredPerDir = 100;  // 50,000 in node_modules
constexpr double kFirstGoal = 1.1;        // first run against the first floor
constexpr double kSecondToFirstGoal = 0.1;
constexpr double kSecondGoal = 1.2;       // second run against the second floor
constexpr int kLoginsGoal = 1;            // SSH logins per Start Service

// The first floor: every step of a first Start Service, with nothing around it. The
// clone stays in $CLONE for the second floor.
constexpr const char* kFirstFloor = R"(set -e
rm -rf "$CLONE"
git clone -q "$HUB_URL" "$CLONE"
cd "$CLONE"
git checkout -q -b "$BRANCH"
(cd "$PROJECT" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf -
git add .
git -c user.name=floor -c user.email=floor@localhost commit -q -m "Sync from local workspace"
git push -q -u origin "$BRANCH"
ssh -F "$SSH_CONFIG" "$SSH_HOST" "mkdir -p /home/tavro/worktree && rm -rf $VM_DIR && git clone -q --branch $BRANCH $HUB_URL $VM_DIR"
ssh -F "$SSH_CONFIG" "$SSH_HOST" "cd $VM_DIR && DOCKER_HOST=unix:///var/run/docker-user.sock docker compose -f docker-compose.yml up -d"
)";

// The second floor: the one changed file, as someone who knows which it is would move it.
constexpr const char* kSecondFloor = R"(set -e
cd "$CLONE"
git checkout -q -b "$BRANCH"
cp "$PROJECT/$CHANGED" "$CHANGED"
git add "$CHANGED"
git -c user.name=floor -c user.email=floor@localhost commit -q -m "Sync from local workspace"
git push -q -u origin "$BRANCH"
ssh -F "$SSH_CONFIG" "$SSH_HOST" "cd $VM_DIR && git fetch -q origin $BRANCH && git checkout -q -f -B $BRANCH FETCH_HEAD"
ssh -F "$SSH_CONFIG" "$SSH_HOST" "cd $VM_DIR && DOCKER_HOST=unix:///var/run/docker-user.sock docker compose -f docker-compose.yml up -d"
)";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Median(std::vector<int> v) {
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

// Workspace branches are named after the second: one per run.
void NextSecond() {
  static std::time_t last = 0;
  while (std::time(nullptr) == last) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  last = std::time(nullptr);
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
  const std::string& config = s.SSH().config_path;
  const std::string& host = s.SSH().host;
  const std::string sshd_log = s.Platform().StateDir() + "/vms/" + s.PublicId() + "/sshd.log";
  auto logins = [&] {
    const auto log = tavro::base::ReadFile(sshd_log).value_or("");
    return static_cast<int>(tavro::base::Split(log, "Accepted publickey for tavro").size()) - 1;
  };

  t::TempDir project;
  MakeProject(project);
  t::TempDir floor_dir;
  std::string clone_url;
  for (const auto& r : s.Platform().Local("repos")) {
    if (r["name"] == service) clone_url = r["clone_url"];
  }
  const std::string vm_dir = tavro::cli::VMWorktreePath(service);
  const std::string vm_floor_dir = vm_dir + "-floor";
  const std::string kept_clone = *tavro::cli::HubCacheDir() + "/repos/" + service;
  const std::string changed = "src/m50/f50.js";

  auto start_service = [&](std::vector<double>& times, std::vector<int>& logins_used) {
    NextSecond();
    const int before = logins();
    t::ScopedCwd cwd(project.path());
    const auto start = Clock::now();
    auto started = tavro::cli::RunStartService(s.Client(), service, dataset, host, config);
    times.push_back(Seconds(Clock::now() - start));
    logins_used.push_back(logins() - before);
    if (!started) {
      std::fprintf(stderr, "Start Service failed: %s\n", started.error().Message().c_str());
      std::exit(1);
    }
  };
  auto floor = [&](const char* script, const std::string& branch, std::vector<double>& times) {
    NextSecond();
    const auto start = Clock::now();
    auto r = tavro::base::Run({.args = {"sh", "-c", script},
                               .env = {{"HUB_URL", s.Platform().CredentialedCloneURL(clone_url)},
                                       {"BRANCH", branch},
                                       {"CLONE", floor_dir.Path("clone")},
                                       {"PROJECT", project.path()},
                                       {"CHANGED", changed},
                                       {"SSH_CONFIG", config},
                                       {"SSH_HOST", host},
                                       {"VM_DIR", ShellQuote(vm_floor_dir)}}});
    times.push_back(Seconds(Clock::now() - start));
    if (!r || !r->status.Success()) {
      std::fprintf(stderr, "floor script failed: %s\n", r ? r->output.c_str() : r.error().Message().c_str());
      std::exit(1);
    }
  };

  std::vector<double> first, first_floor, second, second_floor;
  std::vector<int> first_logins, second_logins;
  // Once untimed: whoever pushes this tree first uploads its files, and later clones of
  // the Hub (tavro's first and the floor's) bring them along, so both sides meet the same Hub.
  {
    std::vector<double> unused;
    std::vector<int> unused_logins;
    start_service(unused, unused_logins);
  }
  for (int run = 0; run < kRuns; ++run) {
    // Nothing kept from the run before: no clone here, no worktree there, no connection.
    (void)tavro::base::RemoveAll(kept_clone);
    (void)tavro::cli::EndSSHMaster(config, host);
    (void)s.OnVM("rm -rf " + ShellQuote(vm_dir));
    start_service(first, first_logins);
    floor(kFirstFloor, fmt::format("floor-{}-a", run), first_floor);

    project.Write(changed, "// changed in run " + std::to_string(run) + "\n");
    start_service(second, second_logins);
    floor(kSecondFloor, fmt::format("floor-{}-b", run), second_floor);
  }
  (void)tavro::cli::EndSSHMaster(config, host);
  (void)s.OnVM("rm -rf " + ShellQuote(vm_dir) + " " + ShellQuote(vm_floor_dir));

  const double first_ratio = Median(first) / Median(first_floor);
  const double second_to_first = Median(second) / Median(first);
  const double second_ratio = Median(second) / Median(second_floor);
  const int most_logins = std::max(*std::max_element(first_logins.begin(), first_logins.end()),
                                   *std::max_element(second_logins.begin(), second_logins.end()));
  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  std::printf("first Start Service      %7.2f s (median)\n", Median(first));
  std::printf("first floor              %7.2f s (median)\n", Median(first_floor));
  std::printf("second Start Service     %7.2f s (median)\n", Median(second));
  std::printf("second floor             %7.2f s (median)\n", Median(second_floor));
  std::printf("first / first floor      %7.2f    goal <= %.1f: %s\n", first_ratio, kFirstGoal,
              verdict(first_ratio <= kFirstGoal));
  std::printf("second / first           %7.2f    goal <= %.1f: %s\n", second_to_first, kSecondToFirstGoal,
              verdict(second_to_first <= kSecondToFirstGoal));
  std::printf("second / second floor    %7.2f    goal <= %.1f: %s\n", second_ratio, kSecondGoal,
              verdict(second_ratio <= kSecondGoal));
  std::printf("SSH logins per Start Service: first %d, second %d (medians; most %d)    goal <= %d: %s\n",
              Median(first_logins), Median(second_logins), most_logins, kLoginsGoal,
              verdict(most_logins <= kLoginsGoal));
  const bool met = first_ratio <= kFirstGoal && second_to_first <= kSecondToFirstGoal && second_ratio <= kSecondGoal &&
                   most_logins <= kLoginsGoal;
  return met ? 0 : 1;
}
