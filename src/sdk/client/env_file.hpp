#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/debug_observer.hpp"

namespace tavro::sdk {

// Loads KEY=VALUE lines of a project's dotenv file into the process environment. Variables
// that are already set keep their value; a missing file is ignored. Returns the names it
// set, so the caller can tell a value of the project's from one of the user's shell.
//
// The file comes with the project, which may be someone else's, so it sets only what a
// project has a say in: TAVRO_API_KEY, TAVRO_BASE_URL, TAVRO_HUB_API_URL and the AWS keys
// that the registry login's `aws` reads (AWS_PROFILE, AWS_DEFAULT_PROFILE,
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION,
// AWS_DEFAULT_REGION). The other settings (CA bundle, proxies and their password, the
// registry, switches that turn checks off, web addresses) decide where secrets go and whom
// to trust: those are the user's own, from the shell only. Anything else (LD_PRELOAD,
// GIT_*, ...) would be inherited by git, ssh, proxytunnel and aws. Each name left out gets
// one line to `observe`. A path that is not a regular file (a FIFO would block the
// program) or is larger than kMaxDotEnvBytes is not read, also with a line to `observe`.
//
// Understands blank lines, "#" comments, an optional "export " prefix, single- and
// double-quoted values (the latter with \n, \t, \" and \\ escapes) and " #" comments
// after unquoted values. Call before any thread starts: it changes the environment.
std::vector<std::string> LoadDotEnv(const std::string& path, const DebugObserver& observe = {});

inline constexpr std::size_t kMaxDotEnvBytes = std::size_t{1} << 20;

}  // namespace tavro::sdk
