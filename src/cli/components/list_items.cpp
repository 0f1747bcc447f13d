/*
 * Builds the descriptions that three list items derive rather than store, for the list widget to
 * show under each title.
 */
#include "cli/components/list_items.hpp"

#include <fmt/format.h>

namespace tavro::cli {

std::string launchOption::Description() const {
  return disabled ? description + " (unavailable)" : description;
}

std::string datasetItem::Description() const {
  return fmt::format("CPUs: {}, Memory: {}MB, Disk: {}MB", config.Compute.Cpus, config.Compute.Memory,
                     config.Compute.Disk);
}

std::string simItem::Description() const {
  // A present description replaces the type and version line entirely.
  if (sim.Description) return *sim.Description;
  return fmt::format("Type: {} • Version: {}", sim.SimType, sim.VersionTag);
}

}  // namespace tavro::cli
