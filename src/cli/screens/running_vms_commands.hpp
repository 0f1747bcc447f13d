#pragma once

// The background commands of the Running VMs screen and of the main menu's count. Each
// takes copies when made and yields one message.

#include <chrono>
#include <memory>

#include "cli/app/origin.hpp"
#include "cli/utils/vm_records.hpp"
#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// Reads ~/.tavro/vms; yields vmRecordsLoadedMsg.
tui::Cmd loadVMRecords();

// One heartbeat for the recorded VM; yields vmProbedMsg.
tui::Cmd probeRecordedVM(std::shared_ptr<const sdk::TavroClient> client, VMRecord record, Origin origin);

// Closes the recorded VM as Close VM does (the deletion within `deleteTimeout`, then its
// files and record); yields recordedVMClosedMsg with the lines that say what came of it.
// A failure is also written to tavro_error.log.
tui::Cmd closeRecordedVM(std::shared_ptr<const sdk::TavroClient> client, VMRecord record,
                         std::chrono::milliseconds deleteTimeout, Origin origin);

}  // namespace tavro::cli
