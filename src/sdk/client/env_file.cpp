/*
 * Loads a project's .env into the process environment, accepting only a fixed list of login and
 * service-URL names. LoadDotEnv reads the file and parses each KEY=VALUE line. It skips names the
 * environment already has, unquotes the value, and sets it. It returns the names it set, which
 * NewClientFromEnvironment uses to tell the project's values from the user's shell.
 */
#include "sdk/client/env_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/files.hpp"
#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

std::string Unquote(std::string_view value) {
  // In a single-quoted value, everything up to the next quote is taken literally and text after it
  // is dropped: 'a b' c gives "a b". With no closing quote, the value falls through to the
  // unquoted rules.
  if (value.size() >= 2 && value.front() == '\'' ) {
    const auto end = value.find('\'', 1);
    if (end != std::string_view::npos) return std::string(value.substr(1, end - 1));
  }
  // In a double-quoted value, \n, \t and \r become control characters and any other backslash
  // keeps the next character, so "a\"b" gives a"b. The closing quote ends the value.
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
    // Returned whole, opening quote included.
    return std::string(value);  // no closing quote: take it literally
  }
  // A comment starts only at " #", so a#b keeps its hash. The rest is trimmed.
  if (const auto hash = value.find(" #"); hash != std::string_view::npos) value = value.substr(0, hash);
  return base::Trim(value);
}

// What a project's .env may set; see the header for why nothing else.
constexpr std::array<std::string_view, 10> kProjectKeys = {
    "TAVRO_API_KEY",     "TAVRO_BASE_URL",        "TAVRO_HUB_API_URL", "AWS_PROFILE", "AWS_DEFAULT_PROFILE",
    "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_REGION",  "AWS_DEFAULT_REGION"};

bool Accepted(std::string_view key) {
  return std::find(kProjectKeys.begin(), kProjectKeys.end(), key) != kProjectKeys.end();
}

// The file's content, or nothing when there is none or it cannot be taken (with a line
// to `observe`, except for a file that is simply not there).
std::optional<std::string> ReadDotEnv(const std::string& path, const DebugObserver& observe) {
  auto content = base::ReadRegularFile(path, kMaxDotEnvBytes);
  if (content) return std::move(*content);
  const base::Error& err = content.error();
  // A missing file is normal and is not reported.
  if (err.Has(ENOENT)) return std::nullopt;
  if (err.Has(EINVAL)) {
    Report(observe, fmt::format("{} ignored: it is not a regular file", path));
  } else {
    Report(observe, fmt::format("{} not read: {}", path, err));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> LoadDotEnv(const std::string& path, const DebugObserver& observe) {
  std::vector<std::string> set;
  auto content = ReadDotEnv(path, observe);
  if (!content) return set;
  for (const auto& raw : base::Split(*content, "\n")) {
    std::string_view line = base::TrimView(raw);
    if (line.empty() || line.front() == '#') continue;
    // Both "export KEY=value" and plain "KEY=value" are accepted.
    if (line.rfind("export ", 0) == 0) line = base::TrimView(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = base::Trim(line.substr(0, eq));
    // A key with an inner space is skipped without a report.
    if (key.empty() || key.find(' ') != std::string::npos) continue;
    if (!Accepted(key)) {
      Report(observe, fmt::format("{}: {} not set: a project's .env sets only TAVRO_API_KEY, TAVRO_BASE_URL, "
                                  "TAVRO_HUB_API_URL and the AWS login keys; other settings come from your own "
                                  "environment",
                                  path, key));
      continue;
    }
    // The user's environment always wins, even a variable set to an empty string. Because a key
    // set here is then visible to getenv, the first occurrence of a duplicate key in the file
    // wins.
    if (std::getenv(key.c_str()) != nullptr) continue;
    const std::string value = Unquote(base::TrimView(line.substr(eq + 1)));
    // Overwrite is off, and only names setenv accepted are returned.
    if (::setenv(key.c_str(), value.c_str(), 0) == 0) set.push_back(key);
  }
  return set;
}

}  // namespace tavro::sdk
