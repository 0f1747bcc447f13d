#include "local-platform/child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"

namespace tavro::local_platform {

unsigned long long ProcessStartTime(pid_t pid) {
  auto stat = base::ReadFile(fmt::format("/proc/{}/stat", pid));
  if (!stat) return 0;
  // The command name in parentheses may hold blanks; the fields follow the last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  const auto fields = base::Fields(std::string_view(*stat).substr(close + 1));
  // fields[0] is field 3 (state), so field 22 is fields[19].
  long long start = 0;
  if (fields.size() < 20 || !base::ParseInt(fields[19], start)) return 0;
  return static_cast<unsigned long long>(start);
}

void ChildRegistry::Remember(pid_t pid) {
  const auto start = ProcessStartTime(pid);
  if (start == 0) return;
  std::lock_guard lock(mu_);
  (void)base::AppendFile(path_, fmt::format("{} {}\n", pid, start), 0600);
}

int ChildRegistry::KillLeftovers() {
  std::lock_guard lock(mu_);
  auto text = base::ReadFile(path_);
  if (!text) return 0;
  int found = 0;
  for (const auto& line : base::Split(*text, "\n")) {
    const auto f = base::Fields(line);
    long long pid = 0, start = 0;
    if (f.size() != 2 || !base::ParseInt(f[0], pid) || !base::ParseInt(f[1], start) || pid <= 1) continue;
    // Same pid and same start time: it is ours, not a stranger that reused the pid.
    if (ProcessStartTime(static_cast<pid_t>(pid)) != static_cast<unsigned long long>(start)) continue;
    ++found;
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  (void)base::RemoveFile(path_);
  return found;
}

base::Result<std::unique_ptr<Child>> Child::Start(const ChildSpec& spec, ChildRegistry* registry) {
  if (spec.args.empty()) return base::Failf("start helper: no program given");
  std::vector<std::string> args = {"setsid"};
  if (!spec.run_as.empty()) {
    args.insert(args.end(), {"setpriv", "--reuid=" + spec.run_as, "--regid=" + spec.run_as, "--init-groups", "--"});
  }
  if (!spec.log_path.empty()) {
    // The shell opens the log as the child's user, then becomes the program itself.
    args.insert(args.end(), {"sh", "-c", "exec \"$@\" >>\"$0\" 2>&1 </dev/null", spec.log_path});
  }
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  base::ProcessSpec ps;
  ps.args = std::move(args);
  ps.env = spec.env;
  ps.dir = spec.dir;
  auto started = base::Process::Start(ps);
  if (!started) return base::FailWrapped(started.error(), "start {}: {}", spec.args[0], started.error());
  if (registry != nullptr) registry->Remember((*started)->Pid());
  // Reaped as soon as it ends, so Running() is always current.
  base::Process::ReapInBackground(*started);
  return std::unique_ptr<Child>(new Child(*started));
}

Child::~Child() { Stop(SIGTERM, std::chrono::seconds(3)); }

std::string Child::ExitText() const {
  if (Running()) return "running";
  auto status = process_->Wait();
  return status ? status->Text() : status.error().Message();
}

void Child::Stop(int signal, std::chrono::milliseconds grace) {
  if (stopped_) return;
  stopped_ = true;
  const pid_t pid = process_->Pid();
  if (Running()) {
    ::kill(-pid, signal);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (Running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Whatever is left of the group (the leader or children it left behind) goes now.
  ::kill(-pid, SIGKILL);
  (void)process_->Wait();
}

}  // namespace tavro::local_platform
