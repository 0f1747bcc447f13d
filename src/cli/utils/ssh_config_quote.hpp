#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavro::cli {

// Values written into an SSH configuration line must not change how ssh reads that line.
// Each helper either gives the value in a form ssh reads back unchanged or refuses it
// with an error naming `what` (for example "identifier").

// A single line: no line break or NUL. Used for values that only ever sit at the end of
// a line (the password comment).
base::Result<void> CheckConfigLine(std::string_view what, std::string_view value);

// A plain word for Host aliases and user names: letters, digits, ".", "_" and "-" only.
base::Result<void> CheckConfigWord(std::string_view what, std::string_view value);

// A file argument (IdentityFile, UserKnownHostsFile): "%" doubled, since ssh expands
// %-tokens there, and the whole value double-quoted with backslash escapes when it holds
// blanks, quotes, backslashes, "#" or "=". Line breaks and NUL are refused.
base::Result<std::string> ConfigFileArgument(std::string_view what, std::string_view value);

// One word of a ProxyCommand, which ssh hands to the shell after expanding %-tokens:
// shell-quoted when it needs it, "%" doubled. Line breaks and NUL are refused.
base::Result<std::string> ProxyCommandWord(std::string_view what, std::string_view value);

}  // namespace tavro::cli
