#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/commands/hub_url.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// Where a service's worktree lives on its VM, and how it is brought to a branch just
// pushed to the Hub repository at `url` (the plain clone URL).
struct VMWorktreeTarget {
  std::string url;
  std::string branch;
  std::string worktree;  // an absolute path on the VM
};

// The one command text that does it. A worktree that is a clone of the same repository
// is kept: the branch is fetched and checked out by force, and files git no longer
// tracks are removed, while ignored ones (dependencies, a .env) stay where they are.
// Anything else there (another repository, a damaged clone, a stray folder) is removed
// and the branch cloned afresh, which is also what happens when the update fails.
// `git` comes from HubGitRemoteSession; every value is quoted for the VM's shell.
std::string VMWorktreeCommand(const RemoteGitSession& git, const VMWorktreeTarget& target);

// Runs VMWorktreeCommand over the VM's SSH connection, with the account on ssh's
// standard input. The error carries the first lines of what the VM printed and how many
// more there were.
base::Result<void> CheckOutOnVM(const VMWorktreeTarget& target, const sdk::GiteaCredentials& credentials,
                                const std::string& sshHost, const std::string& sshConfigPath);

// `text` with at most `max_lines` lines; when there were more, a last line says how many
// were left out. A wall of identical errors is read from its first lines.
std::string FirstLines(std::string_view text, std::size_t max_lines);

}  // namespace tavro::cli
