#include "cli/workflows/project_checks.hpp"

#include <fmt/format.h>

#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"

namespace tavro::cli {
namespace {

std::unexpected<std::string> Logged(std::string line, const std::function<void(std::string)>& printer) {
  logErrorOrPrint(printer, line);
  return std::unexpected(std::move(line));
}

}  // namespace

std::expected<ProjectService, std::string> ServiceAndDataset(const std::string& projectDir, const std::string& dataset,
                                                             CheckOrder order,
                                                             const std::function<void(std::string)>& printer) {
  auto config = LoadTavroConfig(projectDir);
  if (!config) return Logged(fmt::format("❌ Failed to load tavro-config.yml: {}", config.error()), printer);
  const auto found = config->Datasets.find(dataset);
  const bool noService = config->Service.empty();
  const bool noDataset = found == config->Datasets.end();
  const std::string serviceLine = "❌ Service not specified in tavro-config.yml";
  const std::string datasetLine = fmt::format("❌ Dataset '{}' not found in tavro-config.yml", dataset);
  if (order == CheckOrder::kServiceFirst) {
    if (noService) return Logged(serviceLine, printer);
    if (noDataset) return Logged(datasetLine, printer);
  } else {
    if (noDataset) return Logged(datasetLine, printer);
    if (noService) return Logged(serviceLine, printer);
  }
  return ProjectService{config->Service, found->second};
}

std::expected<std::string, std::string> ProjectServiceName(const std::string& projectDir,
                                                           const std::function<void(std::string)>& printer) {
  auto config = LoadTavroConfig(projectDir);
  if (!config) return Logged(fmt::format("❌ Failed to load tavro-config.yml: {}", config.error()), printer);
  if (config->Service.empty()) return Logged("❌ Service not specified in tavro-config.yml", printer);
  return config->Service;
}

}  // namespace tavro::cli
