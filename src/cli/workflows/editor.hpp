#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavro::cli {

// Opens the editor (`code`) on the VM over SSH: the VM's host block (the whole
// temporary configuration at `sshConfigPath`) goes into ~/.ssh/config unless a block for
// `sshHost` is there already, then `code` starts without being waited for. The block
// stays until the VM is closed.
base::Result<void> OpenEditorOnVM(const std::string& sshHost, const std::string& sshConfigPath);

// The arguments `code` gets: the VM's /root folder over the SSH host alias.
std::vector<std::string> EditorArgs(const std::string& sshHost);

}  // namespace tavro::cli
