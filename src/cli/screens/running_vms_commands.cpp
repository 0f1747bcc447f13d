/*
 * Each function wraps one piece of Running VMs work in a tui::Task. The lambda captures the
 * client, record, timeout and origin by value and returns exactly one message. The origin is
 * passed back so the screen can tell its own replies apart.
 */
#include "cli/screens/running_vms_commands.hpp"

#include "cli/app/messages.hpp"
#include "cli/screens/vm_commands.hpp"
#include "cli/workflows/close_vm.hpp"
#include "cli/workflows/vm_heartbeat.hpp"

namespace tavro::cli {

tui::Cmd loadVMRecords() {
  return tui::Task([]() -> tui::Msg { return vmRecordsLoadedMsg{LoadVMRecords()}; });
}

tui::Cmd probeRecordedVM(std::shared_ptr<const sdk::TavroClient> client, VMRecord record, Origin origin) {
  return tui::Task([client = std::move(client), record = std::move(record), origin]() -> tui::Msg {
    auto alive = ProbeVM(*client, record.JobGroupID);
    // A failed heartbeat carries its error with gone false. A successful one is gone only when
    // ProbeVM reports kGone.
    if (!alive) return vmProbedMsg{record, false, alive.error(), origin};
    return vmProbedMsg{record, *alive == VMLiveness::kGone, std::nullopt, origin};
  });
}

tui::Cmd closeRecordedVM(std::shared_ptr<const sdk::TavroClient> client, VMRecord record,
                         std::chrono::milliseconds deleteTimeout, Origin origin) {
  return tui::Task([client = std::move(client), record = std::move(record), deleteTimeout, origin]() -> tui::Msg {
    auto closed = CloseVMAndLog(CloseVMPlanFor(client, record, deleteTimeout));
    // closed is true only when CloseVMAndLog returned a value; CloseOutcomeLines turns either
    // result into the lines the screen shows.
    return recordedVMClosedMsg{record.PublicID, closed.has_value(), CloseOutcomeLines(record.PublicID, closed), origin};
  });
}

}  // namespace tavro::cli
