#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavro::cli {

struct EditorOpened {
  // "⚠️" status lines (and the step under them) when the user's ~/.ssh/config makes ssh
  // use other values for the VM's host than its block sets.
  std::vector<std::string> warnings;
};

// Opens the editor (`code`) on the VM over SSH: the VM's host block (the whole
// temporary configuration at `sshConfigPath`) goes into ~/.ssh/config unless a block for
// `sshHost` is there already, ssh is asked whether an earlier entry of that file wins
// over the block, then `code` starts without being waited for, on `folder` (empty: the
// home of the user ssh logs in as). The block stays until the VM is closed.
base::Result<EditorOpened> OpenEditorOnVM(const std::string& sshHost, const std::string& sshConfigPath,
                                          const std::string& folder = {});

// The folder the editor opens: `worktree` when Start Service has put the service there,
// else the home of `user`, the user ssh logs in as, who can read it.
std::string EditorFolder(const std::string& user, const std::string& worktree);

// The arguments `code` gets: `folder` on the VM over the SSH host alias.
std::vector<std::string> EditorArgs(const std::string& sshHost, const std::string& folder);

}  // namespace tavro::cli
