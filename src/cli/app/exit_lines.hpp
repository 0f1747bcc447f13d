#pragma once

#include <string>
#include <vector>

#include "cli/utils/vm_records.hpp"

namespace tavro::cli {

// The last lines tavro prints once the terminal is restored: one for every VM that may
// still run (and be billed), each VM once, the recorded ones first. Leaving never hides a
// VM. No VMs, no lines.
std::vector<std::string> StillRunningLines(const std::vector<VMRecord>& recorded, const std::vector<VMRecord>& held);

}  // namespace tavro::cli
