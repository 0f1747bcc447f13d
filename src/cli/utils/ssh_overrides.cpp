/*
 * Detects options of a VM's host block that ssh would take from elsewhere. AskSSHConfig runs `ssh
 * -G` for the report, FindSSHOverrides compares block and report through SSHConfigValue, and
 * SSHOverrideLines turns the differences into warning lines. The kOptions table pairs each block
 * spelling with the key `ssh -G` prints and bounds what is compared.
 */
#include "cli/utils/ssh_overrides.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <optional>

#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/utils/step_deadlines.hpp"

namespace tavro::cli {
namespace {

struct Option {
  const char* name;    // as the block spells it
  const char* report;  // as `ssh -G` prints it
};
// Only these four rows are compared; a new row is picked up by FindSSHOverrides and the warning
// text alike.
constexpr std::array<Option, 4> kOptions = {{
    {"User", "user"},
    {"HostName", "hostname"},
    {"ProxyCommand", "proxycommand"},
    {"IdentityFile", "identityfile"},
}};

}  // namespace

std::optional<std::string> SSHConfigValue(std::string_view text, std::string_view key) {
  for (const auto& raw : base::Split(text, "\n")) {
    const std::string line = base::Trim(raw);
    // The key ends at the first blank or '=', both of which ssh accepts as separators: "User=bob"
    // and "user bob" both give the key user.
    const std::size_t space = line.find_first_of(" \t=");
    if (space == std::string::npos) continue;
    if (base::ToLowerASCII(line.substr(0, space)) != base::ToLowerASCII(key)) continue;
    const std::size_t start = line.find_first_not_of(" \t=", space);
    if (start == std::string::npos) continue;
    std::string value = line.substr(start);
    // Only a value quoted at both ends is unwrapped; backslash escapes inside are kept as they
    // are.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The first match wins, as in ssh; for IdentityFile this is the first file tried.
    return value;
  }
  return std::nullopt;
}

std::vector<SSHOverride> FindSSHOverrides(std::string_view block, std::string_view report) {
  std::vector<SSHOverride> out;
  for (const Option& option : kOptions) {
    const auto ours = SSHConfigValue(block, option.name);
    const auto effective = SSHConfigValue(report, option.report);
    // An option missing on either side is not an override.
    if (!ours || !effective) continue;
    // ssh reports host names in lower case.
    const bool same = std::string_view(option.name) == "HostName" ? base::ToLowerASCII(*ours) == base::ToLowerASCII(*effective)
                                                                  : *ours == *effective;
    if (!same) out.push_back({option.name, *effective, *ours});
  }
  return out;
}

base::Result<std::string> AskSSHConfig(const std::string& host, const std::string& configPath) {
  // -G only prints the configuration; nothing connects.
  auto run = base::Run({.args = {"ssh", "-G", "-F", configPath, "--", host},
                        .capture = base::Capture::kStdoutOnly,
                        .timeout = kLocalProbeDeadline});
  if (!run) return base::Fail(run.error());
  if (!run->status.Success()) {
    return base::Failf("ssh -G {}: {}", host, run->status.Text());
  }
  return std::move(run->output);
}

std::vector<std::string> SSHOverrideLines(const std::vector<SSHOverride>& overrides, std::string_view host,
                                          std::string_view configName) {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  for (const auto& o : overrides) {
    // Every IdentityFile is tried in turn; the first is the one that matters.
    const bool first = o.option == "IdentityFile";
    // With User, effective root, ours dev, host sandbox-3: "ssh uses User root for sandbox-3, not
    // dev: an earlier entry of <configName> sets it".
    lines.push_back(fmt::format("⚠️  ssh {} {} {}{} for {}, not {}: an earlier entry of {} sets it",
                                first ? "tries" : "uses", o.option, o.effective, first ? " first" : "", host, o.ours,
                                configName));
    names.push_back(o.option);
  }
  // One closing hint names every overridden option; with no overrides the result is empty.
  if (!overrides.empty()) {
    lines.push_back(fmt::format("   → ssh takes the first value it finds: remove {} from the 'Host *' or 'Match' "
                                "entry above 'Host {}' in {}, or move that entry below the block",
                                fmt::join(names, ", "), host, configName));
  }
  return lines;
}

}  // namespace tavro::cli
