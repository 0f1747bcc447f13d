#include "support/proc_poller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "base/files.hpp"

namespace tavro::testing {
namespace {

constexpr const char* kNobody = "65534";

}  // namespace

bool CanRunAsNobody() { return ::geteuid() == 0 && base::LookPath("setpriv").has_value(); }

std::vector<std::string> AsNobody(std::vector<std::string> command) {
  command.insert(command.begin(),
                 {"setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups", "--reset-env", "--"});
  return command;
}

ProcPoller::ProcPoller(const std::vector<std::string>& watched) {
  // The texts go to grep in a file: on its command line the poller would find itself.
  std::string patterns;
  for (const auto& w : watched) {
    if (w.empty() || w.find('\n') != std::string::npos) throw std::invalid_argument("bad watched text");
    patterns += w + "\n";
  }
  ::chmod(dir_.path().c_str(), 0755);
  const std::string pattern_file = dir_.Write("patterns", patterns, 0644);
  // One grep per round reads every process's files; -z makes each argument (or variable)
  // one record, -H names the file it came from.
  const std::string script =
      "while :; do grep -a -z -H -F -f \"$1\" /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2>/dev/null | "
      "tr '\\0' '\\n'; done";
  auto started =
      base::Process::Start({.args = AsNobody({"/bin/sh", "-c", script, "sh", pattern_file}), .out = base::Stdio::kPipe});
  if (!started) throw std::runtime_error(started.error().Message());
  process_ = *started;
  reader_ = std::thread([this] { Read(); });
}

ProcPoller::~ProcPoller() {
  (void)process_->Kill();
  (void)process_->Wait();
  // grep and tr of the last round end on their own; the reader sees the end of the pipe.
  reader_.join();
}

void ProcPoller::Read() {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(process_->StdoutFd(), buf, sizeof buf);
    if (n <= 0) return;
    std::lock_guard lock(mu_);
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.insert(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }
}

std::vector<std::string> ProcPoller::Sightings(std::string_view text) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

bool ProcPoller::WaitSeen(std::string_view text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (Sightings(text).empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tavro::testing
