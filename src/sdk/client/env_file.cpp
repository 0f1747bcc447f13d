#include "sdk/client/env_file.hpp"

#include <cstdlib>

#include "base/files.hpp"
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

}  // namespace

void LoadDotEnv(const std::string& path) {
  auto content = base::ReadFile(path);
  if (!content) return;
  for (const auto& raw : base::Split(*content, "\n")) {
    std::string_view line = base::TrimView(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.rfind("export ", 0) == 0) line = base::TrimView(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = base::Trim(line.substr(0, eq));
    if (key.empty() || key.find(' ') != std::string::npos) continue;
    if (std::getenv(key.c_str()) != nullptr) continue;
    const std::string value = Unquote(base::TrimView(line.substr(eq + 1)));
    ::setenv(key.c_str(), value.c_str(), 0);
  }
}

}  // namespace tavro::sdk
