/*
 * Reads tavro-config.yml afresh on every call and turns what a VM action needs from it, the
 * service name and one dataset entry, into either a value or a ProjectCheckFailure. Every failure
 * is built by Logged, which hands the status line to logErrorOrPrint before pairing it with a
 * next-step hint, so callers receive a line that is already logged. ServiceAndDataset evaluates
 * both lookups first; the order only decides which failure wins when both are missing.
 */
#include "cli/workflows/project_checks.hpp"

#include <fmt/format.h>

#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/next_steps.hpp"

namespace tavro::cli {
namespace {

// The line is logged from a copy first and only then moved into the failure, so the logger never
// sees a moved-from string.
std::unexpected<ProjectCheckFailure> Logged(std::string line, std::string step,
                                            const std::function<void(std::string)>& printer) {
  logErrorOrPrint(printer, line);
  return std::unexpected(ProjectCheckFailure{std::move(line), std::move(step)});
}

std::unexpected<ProjectCheckFailure> Unreadable(const base::Error& err, const std::function<void(std::string)>& printer) {
  return Logged(fmt::format("❌ Failed to load tavro-config.yml: {}", err), ConfigFileStep(err), printer);
}

std::unexpected<ProjectCheckFailure> NoService(const std::function<void(std::string)>& printer) {
  return Logged("❌ Service not specified in tavro-config.yml", ServiceMissingStep(), printer);
}

}  // namespace

// Always two lines: the status line, then the step as NextStepLine formats it.
std::vector<std::string> ProjectCheckFailure::Lines() const { return {line, NextStepLine(step)}; }

std::expected<ProjectService, ProjectCheckFailure> ServiceAndDataset(const std::string& projectDir,
                                                                     const std::string& dataset, CheckOrder order,
                                                                     const std::function<void(std::string)>& printer) {
  auto config = LoadTavroConfig(projectDir);
  if (!config) return Unreadable(config.error(), printer);
  // Both checks are worked out before the order is looked at. With an empty service and no dataset
  // "x", kServiceFirst reports the service and kDatasetFirst reports "Dataset 'x' not found".
  const auto found = config->Datasets.find(dataset);
  const bool noService = config->Service.empty();
  const bool noDataset = found == config->Datasets.end();
  // Builds the message only on the path that fails.
  auto datasetMissing = [&] {
    return Logged(fmt::format("❌ Dataset '{}' not found in tavro-config.yml", dataset), DatasetMissingStep(dataset),
                  printer);
  };
  if (order == CheckOrder::kServiceFirst) {
    if (noService) return NoService(printer);
    if (noDataset) return datasetMissing();
  } else {
    if (noDataset) return datasetMissing();
    if (noService) return NoService(printer);
  }
  // Reached only when both checks passed, so `found` points at a real entry.
  return ProjectService{config->Service, found->second};
}

std::expected<std::string, ProjectCheckFailure> ProjectServiceName(const std::string& projectDir,
                                                                   const std::function<void(std::string)>& printer) {
  auto config = LoadTavroConfig(projectDir);
  if (!config) return Unreadable(config.error(), printer);
  // An empty service counts as missing, as in ServiceAndDataset.
  if (config->Service.empty()) return NoService(printer);
  return config->Service;
}

}  // namespace tavro::cli
