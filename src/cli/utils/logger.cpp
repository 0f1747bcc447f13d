#include "cli/utils/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "cli/utils/tavro_dir.hpp"

namespace tavro::cli {
namespace {

// The process-wide debug log: one descriptor, written a whole line at a time.
struct DebugLog {
  std::mutex mu;
  int fd = -1;
};

// Never destroyed: background tasks may still write lines while the process exits.
DebugLog& Log() {
  static auto* log = new DebugLog;
  return *log;
}

// Writes all of `data`; the mutex held by the caller keeps the pieces of a line that
// the kernel splits (a signal, a full disk easing) together.
void WriteWhole(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a line that cannot be written is lost; the program goes on
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

base::Result<void> InitLogger() {
  auto dir = MakeTavroDir();
  if (!dir) return base::Fail(dir.error());
  const std::string path = base::JoinPath(*dir, "debug.log");
  // The log follows what background work did, hosts and identifiers included: for the
  // user's eyes only, also when an earlier one was left readable.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError("chmod " + path, err));
  }
  {
    auto& log = Log();
    std::lock_guard lock(log.mu);
    if (log.fd >= 0) ::close(log.fd);
    log.fd = fd;
  }
  LogDebug("=== Tavro CLI Started ===");
  return {};
}

bool DebugLogOpen() {
  auto& log = Log();
  std::lock_guard lock(log.mu);
  return log.fd >= 0;
}

void WriteDebugLine(const std::source_location& where, std::string_view message) {
  std::string line = base::FormatLocalTime(base::SystemClock::now(), "%Y/%m/%d %H:%M:%S");
  line += ' ';
  line += base::BaseName(where.file_name());
  line += ':';
  line += std::to_string(where.line());
  line += ": ";
  line += message;
  if (line.back() != '\n') line += '\n';
  auto& log = Log();
  std::lock_guard lock(log.mu);
  if (log.fd < 0) return;
  WriteWhole(log.fd, line);
}

std::function<void(std::string_view)> DebugLogObserver(std::source_location where) {
  return [where](std::string_view line) {
    if (DebugLogOpen()) WriteDebugLine(where, line);
  };
}

base::Result<void> logErrorToFile(const std::string& filename, std::string_view message) {
  return base::AppendRegularFile(filename, fmt::format("[{}] {}\n", base::LogTimestamp(), message), 0644);
}

void logErrorOrPrint(const std::function<void(std::string)>& printer, const std::string& message) {
  if (auto logged = logErrorToFile("tavro_error.log", message); !logged && printer) {
    printer(fmt::format("Failed to write error log: {}", logged.error()));
  }
}

}  // namespace tavro::cli
