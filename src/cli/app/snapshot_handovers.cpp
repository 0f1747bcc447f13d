// The root's part in snapshots and checkpoints: from the dataset chosen (or the
// database settings entered, or "Create Checkpoint") to the command whose result the VM
// screen shows. Every look-up that touches a file runs in a command; its answer carries
// the origin of the VM screen it was started for, and is dropped when that screen has
// since been replaced by another VM's.

#include <fmt/format.h>

#include <utility>

#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/app/snapshot_commands.hpp"
#include "cli/utils/next_steps.hpp"

namespace tavro::cli {

std::optional<tui::Cmd> Model::HandOverSnapshots(const tui::Msg& msg) {
  if (const auto* m = msg.As<navigateToDatasetSelectorMsg>()) {
    pendingSnapshot_.reset();
    datasetSelector_ =
        NewDatasetSelectorModel(m->service, snapshotParams{m->publicID, m->jobGroupID, m->service, m->lastPushedBranch,
                                                           m->projectDir});
    currentView_ = ViewDatasetSelector;
    // The selector reads tavro-config.yml in the background.
    return datasetSelector_.Init();
  }
  if (const auto* m = msg.As<navigateToDBEntryMsg>()) {
    dbEntry_ = NewDBEntryModel(m->service);
    currentView_ = ViewDBEntry;
    return dbEntry_.Init();
  }
  if (const auto* m = msg.As<datasetSelectedMsg>()) {
    currentView_ = ViewVMInfo;
    if (!vmInfo_.HasVM()) return tui::Cmd{};
    return resolveSnapshotSettings(*m, vmInfo_.GetOrigin());
  }
  if (const auto* m = msg.As<snapshotSettingsMsg>()) {
    if (m->origin != vmInfo_.GetOrigin()) return tui::Cmd{};
    const auto& selection = m->selection;
    if (!m->found) {
      pendingSnapshot_ = PendingSnapshot{selection, m->origin};
      return tui::Emit(navigateToDBEntryMsg{selection.params.service});
    }
    return StartSnapshot(selection, std::nullopt);
  }
  if (const auto* m = msg.As<dbConfigEnteredMsg>()) {
    currentView_ = ViewVMInfo;
    const auto pending = std::exchange(pendingSnapshot_, std::nullopt);
    // Without the choice the form was opened for (or for a VM screen since replaced by
    // another VM's) there is nothing to snapshot: the settings stay saved for next time.
    if (!vmInfo_.HasVM() || !pending || pending->origin != vmInfo_.GetOrigin()) return tui::Cmd{};
    return StartSnapshot(pending->selection, m->config);
  }
  if (const auto* m = msg.As<checkpointServiceMsg>()) {
    if (m->origin != vmInfo_.GetOrigin()) return tui::Cmd{};
    if (m->service.empty()) {
      vmInfo_.AddStatus(m->failure);
      if (!m->step.empty()) vmInfo_.AddStatus(NextStepLine(m->step));
      vmInfo_.RefreshPanel();
      return tui::Cmd{};
    }
    vmInfo_.AddStatus(fmt::format("Creating checkpoint for service: {}...", m->service));
    CheckpointInputs inputs{.service = m->service, .publicID = vmInfo_.Sandbox().PublicId};
    if (!vmInfo_.Dataset().empty()) inputs.dataset = vmInfo_.Dataset();
    return vmInfo_.RunBusy(createCheckpoint(vmInfo_.Client(), std::move(inputs), SnapshotDeadlines{}.request,
                                            printer_, vmInfo_.GetOrigin()));
  }
  // A result reaches the VM screen whichever screen is shown, so a user who moved on
  // (to the advanced menu, say) still sees it there on return.
  if (msg.Is<snapshotCreatedMsg>() || msg.Is<checkpointCreatedMsg>()) return vmInfo_.Update(msg);
  return std::nullopt;
}

tui::Cmd Model::StartSnapshot(const datasetSelectedMsg& selection, std::optional<DBConfig> entered) {
  vmInfo_.AddStatus(fmt::format("Creating snapshot for service: {}, dataset: {}", selection.params.service,
                                selection.datasetName));
  SnapshotInputs inputs{.service = selection.params.service,
                        .publicID = selection.params.publicID,
                        .jobGroupID = selection.params.jobGroupID,
                        .lastPushedBranch = selection.params.lastPushedBranch,
                        .dataset = selection.datasetName,
                        .enteredConfig = std::nullopt,
                        .projectDir = selection.params.projectDir};
  auto work = entered ? createSnapshotWithConfig(vmInfo_.Client(), std::move(inputs), std::move(*entered),
                                                 SnapshotDeadlines{}, printer_, vmInfo_.GetOrigin())
                      : createSnapshotWithCleanup(vmInfo_.Client(), std::move(inputs), SnapshotDeadlines{}, printer_,
                                                  vmInfo_.GetOrigin());
  return vmInfo_.RunBusy(std::move(work));
}

tui::Cmd Model::StartCheckpoint() {
  // tavro-config.yml is read now, by a command; its answer starts the checkpoint.
  return loadCheckpointService(printer_, vmInfo_.GetOrigin(), vmInfo_.ProjectDir());
}

}  // namespace tavro::cli
