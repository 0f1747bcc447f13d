#pragma once

#include <string>

namespace tavro::sdk {

// Loads KEY=VALUE lines of a dotenv file into the process environment. Variables that
// are already set keep their value; a missing or unreadable file is ignored.
// Understands blank lines, "#" comments, an optional "export " prefix, single- and
// double-quoted values (the latter with \n, \t, \" and \\ escapes) and " #" comments
// after unquoted values. Call before any thread starts: it changes the environment.
void LoadDotEnv(const std::string& path);

}  // namespace tavro::sdk
