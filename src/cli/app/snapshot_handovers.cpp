// The root's part in snapshots and checkpoints: from the dataset chosen (or the
// database settings entered, or "Create Checkpoint") to the command whose result the VM
// screen shows. Every look-up that touches a file runs in a command; its answer carries
// the origin of the VM screen it was started for, and is dropped when that screen has
// since been replaced by another VM's.

#include <fmt/format.h>

#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/app/snapshot_commands.hpp"

namespace tavro::cli {

std::optional<tui::Cmd> Model::HandOverSnapshots(const tui::Msg& msg) {
  if (const auto* m = msg.As<navigateToDatasetSelectorMsg>()) {
    datasetSelector_ =
        NewDatasetSelectorModel(m->service, snapshotParams{m->publicID, m->jobGroupID, m->service, m->lastPushedBranch});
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
    if (!m->found) return tui::Emit(navigateToDBEntryMsg{selection.params.service});
    vmInfo_.AddStatus(fmt::format("Creating snapshot for service: {}, dataset: {}", selection.params.service,
                                  selection.datasetName));
    SnapshotInputs inputs{.service = selection.params.service,
                          .publicID = selection.params.publicID,
                          .jobGroupID = selection.params.jobGroupID,
                          .lastPushedBranch = selection.params.lastPushedBranch,
                          .dataset = selection.datasetName};
    return vmInfo_.RunBusy(createSnapshotWithCleanup(vmInfo_.Client(), std::move(inputs), SnapshotDeadlines{},
                                                     printer_, vmInfo_.GetOrigin()));
  }
  if (const auto* m = msg.As<dbConfigEnteredMsg>()) {
    currentView_ = ViewVMInfo;
    if (!vmInfo_.HasVM()) return tui::Cmd{};
    // The snapshot is stored under the VM's own dataset: the one chosen in the selector
    // does not travel through the form. No status line and no spinner on this path.
    SnapshotInputs inputs{.service = m->service,
                          .publicID = vmInfo_.Sandbox().PublicId,
                          .jobGroupID = vmInfo_.Sandbox().JobGroupId,
                          .dataset = vmInfo_.Dataset()};
    return createSnapshotWithConfig(vmInfo_.Client(), std::move(inputs), m->config, SnapshotDeadlines{}, printer_,
                                    vmInfo_.GetOrigin());
  }
  if (const auto* m = msg.As<checkpointServiceMsg>()) {
    if (m->origin != vmInfo_.GetOrigin()) return tui::Cmd{};
    if (m->service.empty()) {
      vmInfo_.AddStatus(m->failure);
      vmInfo_.RefreshPanel();
      return tui::Cmd{};
    }
    vmInfo_.AddStatus(fmt::format("Creating checkpoint for service: {}...", m->service));
    CheckpointInputs inputs{.service = m->service, .publicID = vmInfo_.Sandbox().PublicId};
    if (!vmInfo_.Dataset().empty()) inputs.dataset = vmInfo_.Dataset();
    return vmInfo_.RunBusy(createCheckpoint(vmInfo_.Client(), std::move(inputs), SnapshotDeadlines{}.request,
                                            printer_, vmInfo_.GetOrigin()));
  }
  // A result reaches the VM screen whichever screen is shown: the snapshot with entered
  // settings leaves the screen free, so the user may have moved on to another one.
  if (msg.Is<snapshotCreatedMsg>() || msg.Is<checkpointCreatedMsg>()) return vmInfo_.Update(msg);
  return std::nullopt;
}

tui::Cmd Model::StartCheckpoint() {
  // tavro-config.yml is read now, by a command; its answer starts the checkpoint.
  return loadCheckpointService(printer_, vmInfo_.GetOrigin());
}

}  // namespace tavro::cli
