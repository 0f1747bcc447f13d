#include "sdk/client/env_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' ) {
    const auto end = value.find('\'', 1);
    if (end != std::string_view::npos) return std::string(value.substr(1, end - 1));
  }
  if (value.size() >= 2 && value.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
      const char c = value[i];
      if (c == '"') return out;
      if (c == '\\' && i + 1 < value.size()) {
        const char n = value[++i];
        switch (n) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          default: out += n; break;
        }
        continue;
      }
      out += c;
    }
    return std::string(value);  // no closing quote: take it literally
  }
  if (const auto hash = value.find(" #"); hash != std::string_view::npos) value = value.substr(0, hash);
  return base::Trim(value);
}

constexpr std::array<std::string_view, 7> kAWSKeys = {"AWS_PROFILE",       "AWS_DEFAULT_PROFILE",
                                                      "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                                      "AWS_SESSION_TOKEN", "AWS_REGION",
                                                      "AWS_DEFAULT_REGION"};

bool Accepted(std::string_view key) {
  if (key == "TAVRO_PROXY_INSECURE") return false;
  if (key.starts_with("TAVRO_")) return true;
  for (auto aws : kAWSKeys) {
    if (key == aws) return true;
  }
  return false;
}

// The file's content, or nothing when there is none or it is not a regular file. Opened
// without blocking, so a FIFO put there cannot hold the program; the check is made on
// what was opened, so a swap after a check cannot slip one in.
std::optional<std::string> ReadRegularFile(const std::string& path, const DebugObserver& observe) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) Report(observe, fmt::format("{} not read: {}", path, std::strerror(errno)));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Report(observe, fmt::format("{} ignored: it is not a regular file", path));
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Report(observe, fmt::format("{} not read: {}", path, std::strerror(errno)));
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

void LoadDotEnv(const std::string& path, const DebugObserver& observe) {
  auto content = ReadRegularFile(path, observe);
  if (!content) return;
  for (const auto& raw : base::Split(*content, "\n")) {
    std::string_view line = base::TrimView(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.rfind("export ", 0) == 0) line = base::TrimView(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = base::Trim(line.substr(0, eq));
    if (key.empty() || key.find(' ') != std::string::npos) continue;
    if (!Accepted(key)) {
      Report(observe, fmt::format("{}: {} not set: a project's .env sets only TAVRO_* and the AWS login keys", path,
                                  key));
      continue;
    }
    if (std::getenv(key.c_str()) != nullptr) continue;
    const std::string value = Unquote(base::TrimView(line.substr(eq + 1)));
    ::setenv(key.c_str(), value.c_str(), 0);
  }
}

}  // namespace tavro::sdk
