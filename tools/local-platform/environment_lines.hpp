#pragma once

#include <string>
#include <utility>
#include <vector>

#include "local-platform/platform_core.hpp"

namespace tavro::local_platform {

// The variables a shell (or a .env file) needs so that tavro, git and proxytunnel use
// this platform: API and Hub URLs, the API key, the proxy, the Hub's certificate.
std::vector<std::pair<std::string, std::string>> EnvironmentLines(const Addresses& addr, const PlatformOptions& options);

// "export NAME=value" lines, values quoted for a POSIX shell.
std::string ShellExports(const std::vector<std::pair<std::string, std::string>>& lines);
// "NAME=value" lines for a .env file.
std::string DotEnv(const std::vector<std::pair<std::string, std::string>>& lines);

}  // namespace tavro::local_platform
