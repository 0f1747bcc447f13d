#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "base/stop_signal.hpp"
#include "cli/utils/vm_records.hpp"
#include "sdk/client/client.hpp"

namespace tavro::cli {

// Everything closing a VM releases: copied out of the VM screen when the user chooses
// Close VM, or made from the VM's record (a failed launch, Running VMs).
struct CloseVMPlan {
  std::shared_ptr<const sdk::TavroClient> client;
  std::string publicID;
  std::shared_ptr<base::StopSignal> heartbeatStop;  // null when the heartbeats were stopped before
  std::vector<std::shared_ptr<base::Process>> tunnels;  // in the order they were opened
  std::string sshHost;
  std::string sshConfigPath;
  std::string sshPrivateKeyPath;
  // Where the VM was launched from: its .sandbox.yaml goes if it still names the VM.
  std::string projectDir;
  std::chrono::milliseconds deleteTimeout{10000};
};

// A plan for the VM `record` describes, with nothing running for it in this process.
CloseVMPlan CloseVMPlanFor(std::shared_ptr<const sdk::TavroClient> client, const VMRecord& record,
                           std::chrono::milliseconds deleteTimeout);

struct ClosedVM {
  // The platform no longer knew the VM (deleted behind tavro's back, or timed out).
  bool alreadyGone = false;
};

// Ends the VM's life in this program. First what keeps it busy here: the heartbeats
// stop, the tunnels are killed and the shared SSH connection ends (EndSSHMaster). Then
// the platform deletes the VM (bounded by `deleteTimeout`); an answer that the VM does not exist counts as deleted. Only once it
// is gone do its local traces go: the host block in ~/.ssh/config, its SSH configuration,
// key pair (with the files that go with it), the .sandbox.yaml of its project when that
// still names it, and its record. A failing local step is written to the debug log and
// the next one runs. When the deletion fails, the VM may still run: its record (marked
// "closing") and SSH files stay, so that it can be reached and closed again, and the
// error is the deletion's.
base::Result<ClosedVM> CloseVM(const CloseVMPlan& plan);

// CloseVM as the user's Close VM (screen or command) runs it: a failed deletion is also
// appended to tavro_error.log ("API: DeleteVM failed for <id>: …"); `printer` hears of a
// log that cannot be written.
base::Result<ClosedVM> CloseVMAndLog(const CloseVMPlan& plan, const std::function<void(std::string)>& printer = {});

// What a close came to, for the user: the VM deleted and its files removed, or why it
// could not be deleted and `howToRetry` (from the screens: Running VMs; from a script:
// the command).
std::vector<std::string> CloseOutcomeLines(const std::string& publicID, const base::Result<ClosedVM>& closed,
                                           const std::string& howToRetry = "Main Menu → Running VMs → close it again");

}  // namespace tavro::cli
