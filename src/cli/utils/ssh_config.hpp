#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavro::cli {

// Host blocks in SSH configuration texts, and the user's ~/.ssh/config.
//
// Line rules: a text is split at every "\n"; lines are compared with blanks trimmed at
// both ends; the block of a host starts at a line that reads exactly "Host <alias>" and
// runs up to the next line that starts another section ("Host ..." or "Match ...", at
// any indentation, as ssh itself reads it).
//
// Every write of a configuration file replaces it atomically (temporary file and rename
// in the directory of the real file, a symbolic link is written through, the mode of an
// existing file is kept); read-modify-write sequences hold an advisory lock on
// "<file>.lock" beside it, so two tavro processes never lose each other's change.

// ~/.ssh/config.
std::string UserSSHConfigPath();

// True when `configContent` has a line "Host <hostname>" (blanks around it ignored).
bool HostExistsInConfig(std::string_view hostname, std::string_view configContent);

// `configContent` without the block(s) of `hostname`, trailing newlines removed.
std::string RemoveSSHHostFromConfig(std::string_view hostname, std::string_view configContent);

// The content of ~/.ssh/config; empty when the file does not exist.
base::Result<std::string> ReadSSHConfig();

// Replaces ~/.ssh/config (created 0600, ~/.ssh 0700) with `configContent`, adding a
// final newline to non-empty content that lacks one.
base::Result<void> WriteSSHConfig(std::string_view configContent);

// Removes the block of `hostname` from ~/.ssh/config, under the lock. A missing or
// empty file is left alone (nothing is created).
base::Result<void> CleanupSSHConfig(std::string_view hostname);

// Adds `hostBlock` (a whole temporary configuration) to ~/.ssh/config unless a block for
// `hostname` is there already, all under the lock; exactly one blank line separates it
// from what was there. True when it was added. A root password comment in the block
// goes in only when ~/.ssh/config is private (mode 0600, or new): it is left out of a
// file others may read. Errors: "failed to read existing SSH config: <cause>" or
// "failed to update SSH config: <cause>"; each outcome writes its debug line.
base::Result<bool> AddSSHHostToConfig(std::string_view hostname, std::string_view hostBlock);

// In the configuration file at `configPath`, the "User" lines of the block of `hostname`
// become "    User <username>" (no line is added where the block has none). Errors:
// "failed to read SSH config: <cause>", "SSH config is empty", "host <hostname> not found
// in SSH config", or a refused user name.
base::Result<void> UpdateSSHConfigFileUser(const std::string& configPath, std::string_view hostname,
                                           std::string_view username);

// Puts the comment "    # Password: <password>" directly under the "Host" line of
// `hostname` in the file at `configPath`, replacing any earlier one in that block. Same
// errors as UpdateSSHConfigFileUser; a password with a line break is refused. The
// password never reaches the debug log.
base::Result<void> UpdateSSHConfigFilePassword(const std::string& configPath, std::string_view hostname,
                                               std::string_view password);

// Deletes a per-VM configuration file and its lock file. Errors are those of removing
// the configuration file (a missing file included).
base::Result<void> RemoveTempSSHConfig(const std::string& configPath);

}  // namespace tavro::cli
