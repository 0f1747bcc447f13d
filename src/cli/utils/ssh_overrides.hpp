#pragma once

// What the user's own SSH configuration makes ssh do differently from a VM's host block.
// ssh takes the first value it finds for an option, so an earlier "Host *" or "Match"
// entry in ~/.ssh/config (a User, a ProxyCommand, an IdentityFile) silently wins over the
// block tavro appends for the editor; ssh itself (`ssh -G`) is asked what it would use.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavro::cli {

// One option of the host block that ssh would take from elsewhere.
struct SSHOverride {
  std::string option;     // as the block spells it: "User", "HostName", "ProxyCommand", "IdentityFile"
  std::string effective;  // what ssh would use (for IdentityFile: the first file it tries)
  std::string ours;       // what the block says
  bool operator==(const SSHOverride&) const = default;
};

// Compares the host block `block` with `report`, the output of `ssh -G <host>`: User,
// HostName, ProxyCommand and the first IdentityFile. An option the block does not set
// is not compared.
std::vector<SSHOverride> FindSSHOverrides(std::string_view block, std::string_view report);

// What ssh would use for `host` reading `configPath`: the output of
// `ssh -G -F <configPath> <host>`, which prints the settings and connects nowhere.
base::Result<std::string> AskSSHConfig(const std::string& host, const std::string& configPath);

// The first value of `key` (in any case) in a configuration text or an `ssh -G` report;
// quotes around it are not part of it.
std::optional<std::string> SSHConfigValue(std::string_view text, std::string_view key);

// The "⚠️" status lines for `overrides` of the block of `host` in the file shown as
// `configName`, one per option, and the step that ends them.
std::vector<std::string> SSHOverrideLines(const std::vector<SSHOverride>& overrides, std::string_view host,
                                          std::string_view configName);

}  // namespace tavro::cli
