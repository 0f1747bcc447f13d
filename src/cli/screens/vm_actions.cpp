// What the VM screen does when the user picks one of its six actions.

#include <fmt/format.h>

#include "cli/app/messages.hpp"
#include "cli/components/next_steps.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/screens/vm_commands.hpp"
#include "cli/screens/vm_info.hpp"
#include "cli/utils/logger.hpp"

namespace tavro::cli {

void VMInfoModel::AddLoggedStatus(const std::string& line) {
  AddStatus(line);
  (void)logErrorToFile("tavro_error.log", line);
}

void VMInfoModel::AddWithStep(std::string line, const std::string& step) {
  AddStatus(std::move(line));
  if (!step.empty()) AddStatus(NextStepLine(step));
}

tui::Cmd VMInfoModel::handleAction(const vmAction& action) {
  if (!HasVM()) return {};
  const std::string& title = action.title;
  if (title == "Start Service") return StartServiceAction();
  if (title == "Start Tavro Worker") return StartWorkerAction();
  if (title == "Connect to Cursor/VSCode") return ConnectEditorAction();
  if (title == "Snapshot VM") return SnapshotAction();
  if (title == "Advanced") return tui::Emit(NavigateMsg{ViewAdvanced});
  if (title == "Close VM") return CloseAction();
  return {};
}

std::optional<sdk::TavroConfig> VMInfoModel::ConfigForAction() {
  auto config = LoadTavroConfig();
  if (!config) {
    AddLoggedStatus(fmt::format("❌ Failed to load tavro-config.yml: {}", config.error()));
    AddStatus(NextStepLine(ConfigFileStep(config.error())));
    return std::nullopt;
  }
  return std::move(*config);
}

bool VMInfoModel::CheckService(const sdk::TavroConfig& config) {
  if (!config.Service.empty()) return true;
  AddLoggedStatus("❌ Service not specified in tavro-config.yml");
  AddStatus(NextStepLine(ServiceMissingStep()));
  return false;
}

const sdk::SimConfigDataset* VMInfoModel::CheckDataset(const sdk::TavroConfig& config) {
  const auto it = config.Datasets.find(dataset_);
  if (it != config.Datasets.end()) return &it->second;
  AddLoggedStatus(fmt::format("❌ Dataset '{}' not found in tavro-config.yml", dataset_));
  AddStatus(NextStepLine(DatasetMissingStep(dataset_)));
  return nullptr;
}

tui::Cmd VMInfoModel::StartServiceAction() {
  const auto config = ConfigForAction();
  if (!config || !CheckService(*config)) return {};
  const auto* dataset = CheckDataset(*config);
  if (dataset == nullptr) return {};
  AddStatus("Starting service: " + config->Service);
  startingService_ = config->Service;
  return RunBusy(startService(client_, config->Service, *dataset, sshHost_, sshConfigPath_, origin_));
}

tui::Cmd VMInfoModel::StartWorkerAction() {
  // The dataset is checked before the service here, the other way round from Start Service.
  const auto config = ConfigForAction();
  if (!config) return {};
  const auto* dataset = CheckDataset(*config);
  if (dataset == nullptr || !CheckService(*config)) return {};
  AddStatus(fmt::format("Starting Tavro worker for service: {}, dataset: {}", config->Service, dataset_));
  return RunBusy(
      startWorker(client_, sandbox_.PublicId, config->Service, dataset_, *dataset, options_.printer, origin_));
}

tui::Cmd VMInfoModel::ConnectEditorAction() {
  if (sshHost_.empty()) {
    AddStatus("❌ SSH host not set up yet");
    return {};
  }
  if (sshConfigPath_.empty()) {
    AddStatus("❌ SSH config not set up yet");
    return {};
  }
  AddStatus("Opening VS Code...");
  return RunBusy(openCursor(sshHost_, sshConfigPath_, serviceWorktree_, origin_));
}

tui::Cmd VMInfoModel::SnapshotAction() {
  const auto config = ConfigForAction();
  if (!config || !CheckService(*config)) return {};
  return tui::Emit(navigateToDatasetSelectorMsg{config->Service, sandbox_.PublicId, sandbox_.JobGroupId,
                                                lastPushedBranch_});
}

tui::Cmd VMInfoModel::CloseAction() {
  closing_ = true;
  CloseVMPlan plan;
  plan.client = client_;
  plan.publicID = sandbox_.PublicId;
  // The signal is closed once, by the command; a second Close VM finds it gone.
  if (!heartbeatStopped_) plan.heartbeatStop = heartbeatStop_;
  heartbeatStopped_ = true;
  plan.tunnels = std::move(proxytunnelProcesses_);
  proxytunnelProcesses_.clear();
  proxytunnelMappings_.clear();
  plan.sshHost = sshHost_;
  plan.sshConfigPath = sshConfigPath_;
  plan.sshPrivateKeyPath = sshPrivateKeyPath_;
  plan.deleteTimeout = options_.deleteTimeout;
  return closeVM(std::move(plan), options_.printer);
}

}  // namespace tavro::cli
