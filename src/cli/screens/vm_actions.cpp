// What the VM screen does when the user picks one of its six actions.

#include <fmt/format.h>

#include "cli/app/messages.hpp"
#include "cli/screens/vm_commands.hpp"
#include "cli/screens/vm_info.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/next_steps.hpp"
#include "cli/workflows/project_checks.hpp"

namespace tavro::cli {

// An empty step adds only the line; otherwise the next-step line follows directly under it.
void VMInfoModel::AddWithStep(std::string line, const std::string& step) {
  AddStatus(std::move(line));
  if (!step.empty()) AddStatus(NextStepLine(step));
}

// Each line of the failure becomes its own status line, in order.
void VMInfoModel::AddFailure(const ProjectCheckFailure& failure) {
  for (auto& line : failure.Lines()) AddStatus(std::move(line));
}

// Actions are matched by their exact menu title, so a renamed menu item must be renamed here too;
// an unknown title, or no VM yet, does nothing.
tui::Cmd VMInfoModel::handleAction(const vmAction& action) {
  if (!HasVM()) return {};
  const std::string& title = action.title;
  if (title == "Start Service") return StartServiceAction();
  if (title == "Start Tavro Worker") return StartWorkerAction();
  if (title == "Connect to Cursor/VSCode") return ConnectEditorAction();
  if (title == "Snapshot VM") return SnapshotAction();
  // Advanced only switches view, with no background work.
  if (title == "Advanced") return tui::Emit(NavigateMsg{ViewAdvanced});
  if (title == "Close VM") return CloseAction();
  return {};
}

tui::Cmd VMInfoModel::StartServiceAction() {
  // The check yields either the service with its dataset config or a failure whose lines are
  // shown, and nothing starts on failure.
  auto project = ServiceAndDataset(options_.projectDir, dataset_, CheckOrder::kServiceFirst, options_.printer);
  if (!project) {
    AddFailure(project.error());
    return {};
  }
  AddStatus("Starting service: " + project->service);
  startingService_ = project->service;
  // startService takes its arguments by value, so the task keeps its own copies of the SSH details
  // and project directory.
  return RunBusy(startService(client_, project->service, project->dataset, sshHost_, sshConfigPath_,
                              options_.projectDir, origin_));
}

tui::Cmd VMInfoModel::StartWorkerAction() {
  // The dataset is checked before the service here, the other way round from Start Service.
  auto project = ServiceAndDataset(options_.projectDir, dataset_, CheckOrder::kDatasetFirst, options_.printer);
  if (!project) {
    AddFailure(project.error());
    return {};
  }
  AddStatus(fmt::format("Starting Tavro worker for service: {}, dataset: {}", project->service, dataset_));
  return RunBusy(startWorker(client_, sandbox_.PublicId, project->service, dataset_, project->dataset,
                             options_.printer, origin_));
}

tui::Cmd VMInfoModel::ConnectEditorAction() {
  // openCursor needs both the SSH host and the config path; each missing one is reported on its
  // own and nothing starts.
  if (sshHost_.empty()) {
    AddStatus("❌ SSH host not set up yet");
    return {};
  }
  if (sshConfigPath_.empty()) {
    AddStatus("❌ SSH config not set up yet");
    return {};
  }
  AddStatus("Opening VS Code...");
  // serviceWorktree_ is the folder opened; when empty, the SSH user's home is opened.
  return RunBusy(openCursor(sshHost_, sshConfigPath_, serviceWorktree_, origin_));
}

tui::Cmd VMInfoModel::SnapshotAction() {
  auto service = ProjectServiceName(options_.projectDir, options_.printer);
  if (!service) {
    AddFailure(service.error());
    return {};
  }
  // Snapshot adds no status line: it moves to the dataset selector with the service, the VM's
  // identifiers, the last pushed branch and the project directory.
  return tui::Emit(navigateToDatasetSelectorMsg{*service, sandbox_.PublicId, sandbox_.JobGroupId, lastPushedBranch_,
                                                options_.projectDir});
}

tui::Cmd VMInfoModel::CloseAction() {
  // Every path through this function ends in closeVM, which returns to the main menu.
  closing_ = true;
  CloseVMPlan plan;
  plan.client = client_;
  plan.publicID = sandbox_.PublicId;
  // The signal is closed once, by the command; a second Close VM finds it gone.
  if (!heartbeatStopped_) plan.heartbeatStop = heartbeatStop_;
  // Set whether or not the signal was passed, so any later Close VM passes none.
  heartbeatStopped_ = true;
  // The tunnels now belong to the plan; clearing afterwards leaves the moved-from vector empty,
  // and the mappings go with them.
  plan.tunnels = std::move(proxytunnelProcesses_);
  proxytunnelProcesses_.clear();
  proxytunnelMappings_.clear();
  plan.sshHost = sshHost_;
  plan.sshConfigPath = sshConfigPath_;
  plan.sshPrivateKeyPath = sshPrivateKeyPath_;
  plan.projectDir = options_.projectDir;
  plan.deleteTimeout = options_.deleteTimeout;
  // closeVM's message navigates to the main menu whatever the deletion's outcome.
  return closeVM(std::move(plan), options_.printer);
}

}  // namespace tavro::cli
