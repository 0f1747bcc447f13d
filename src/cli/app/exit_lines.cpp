/*
 * Builds the closing reminder lines, one per still-running VM. A set of public IDs removes
 * duplicates across both lists, so a VM that appears in both is reported once at its recorded
 * position. Records without an ID are skipped, and IDs and aliases go through TerminalSafe before
 * printing.
 */
#include "cli/app/exit_lines.hpp"

#include <fmt/format.h>

#include <set>

#include "base/strings.hpp"

namespace tavro::cli {

std::vector<std::string> StillRunningLines(const std::vector<VMRecord>& recorded, const std::vector<VMRecord>& held) {
  std::vector<std::string> lines;
  std::set<std::string> named;
  auto add = [&](const VMRecord& vm) {
    // The set's insert result detects a repeat, so the first sighting is the one that counts.
    if (vm.PublicID.empty() || !named.insert(vm.PublicID).second) return;
    const std::string id = base::TerminalSafe(vm.PublicID);
    const std::string who = vm.Alias.empty() ? id : fmt::format("{} ({})", id, base::TerminalSafe(vm.Alias));
    lines.push_back(
        fmt::format("VM {} is still running. Run tavro → Running VMs to resume or close it.", who));
  };
  for (const auto& vm : recorded) add(vm);
  for (const auto& vm : held) add(vm);
  return lines;
}

}  // namespace tavro::cli
