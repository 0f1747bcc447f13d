#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "local-platform/platform_options.hpp"

namespace tavro::local_platform {

struct CommandLine {
  PlatformOptions platform;
  bool help = false;
  // Stop when standard input reaches its end: a parent that holds a pipe to it (a test
  // fixture) ends the platform even when it dies without a word.
  bool exit_on_stdin_eof = false;
};

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();

// "250ms", "3s", "2m", "1h" or a plain number of seconds ("1.5").
base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// Where database templates are cached by default: $XDG_CACHE_HOME or ~/.cache, under
// "tavro-local-platform"; empty when neither is known.
std::string DefaultCacheDir();

}  // namespace tavro::local_platform
