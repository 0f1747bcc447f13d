#pragma once

#include <string>

#include "sdk/debug_observer.hpp"

namespace tavro::sdk {

// Loads KEY=VALUE lines of a project's dotenv file into the process environment. Variables
// that are already set keep their value; a missing file is ignored.
//
// The file comes with the project, so it sets this program's own settings only: keys
// beginning with "TAVRO_" and the AWS keys that the registry login's `aws` reads
// (AWS_PROFILE, AWS_DEFAULT_PROFILE, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,
// AWS_SESSION_TOKEN, AWS_REGION, AWS_DEFAULT_REGION). Everything else (LD_PRELOAD,
// GIT_*, ...) would be inherited by git, ssh, proxytunnel and aws, and is left unset with
// one line to `observe`. TAVRO_PROXY_INSECURE is the user's own decision and is taken
// from the shell only. A path that is not a regular file (a FIFO would block the
// program) is not read, also with a line to `observe`.
//
// Understands blank lines, "#" comments, an optional "export " prefix, single- and
// double-quoted values (the latter with \n, \t, \" and \\ escapes) and " #" comments
// after unquoted values. Call before any thread starts: it changes the environment.
void LoadDotEnv(const std::string& path, const DebugObserver& observe = {});

}  // namespace tavro::sdk
