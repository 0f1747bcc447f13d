/*
 * Ends a VM's life in a fixed order: what keeps it busy here (heartbeat signal, tunnel processes,
 * SSH master) goes first, its record is marked closing, the platform is asked to delete it within
 * a timeout, and only after success or a not-found answer are its local traces removed. Every
 * local helper writes its failure to the debug log and returns, so a failing step never stops the
 * next one. CloseVMPlanFor builds a plan from a stored record, CloseVMAndLog adds the error log,
 * and CloseOutcomeLines turns the result into lines for the user.
 */
#include "cli/workflows/close_vm.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/project/sandbox_file.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/utils/ssh_keys.hpp"
#include "cli/workflows/remote_command.hpp"
#include "sdk/services/sandbox.hpp"

namespace tavro::cli {
namespace {

// A null handle or a failed kill is logged and skipped, so one bad tunnel never keeps the others
// running; the closing count is of handles, not of kills (three handles with one null still logs
// 3).
void KillTunnels(const std::vector<std::shared_ptr<base::Process>>& tunnels) {
  const std::size_t n = tunnels.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& tunnel = tunnels[i];
    if (!tunnel) {
      LogDebug("Proxytunnel process {}/{} has no process handle", i + 1, n);
      continue;
    }
    LogDebug("Killing proxytunnel process {}/{} (PID: {})", i + 1, n, tunnel->Pid());
    if (auto killed = tunnel->Kill(); !killed) {
      LogDebug("Error killing proxytunnel process PID {}: {}", tunnel->Pid(), killed.error());
      continue;
    }
    LogDebug("Successfully killed proxytunnel process PID: {}", tunnel->Pid());
    // Only a process whose kill succeeded is handed over for reaping; its exit status is collected
    // without making the close wait.
    base::Process::ReapInBackground(tunnel);
  }
  LogDebug("Finished killing {} proxytunnel processes", n);
}

// Each removal runs only when its field is set, so a record without SSH details skips it, and the
// three are independent: a failure in one does not skip the rest.
void RemoveSSHFiles(const CloseVMPlan& plan) {
  if (!plan.sshHost.empty()) {
    if (auto r = CleanupSSHConfig(plan.sshHost); !r) {
      LogDebug("Error cleaning up SSH config: {}", r.error());
    } else {
      LogDebug("Successfully cleaned up SSH config for host: {}", plan.sshHost);
    }
  }
  if (!plan.sshConfigPath.empty()) {
    if (auto r = RemoveTempSSHConfig(plan.sshConfigPath); !r) {
      LogDebug("Error removing SSH config file {}: {}", plan.sshConfigPath, r.error());
    } else {
      LogDebug("Successfully removed SSH config file: {}", plan.sshConfigPath);
    }
  }
  if (!plan.sshPrivateKeyPath.empty()) {
    if (auto r = CleanupSSHKeyPair(plan.sshPrivateKeyPath); !r) {
      LogDebug("Error cleaning up SSH key pair: {}", r.error());
    } else {
      LogDebug("Successfully cleaned up SSH key pair: {}", plan.sshPrivateKeyPath);
    }
  }
}

// The record says "closing" while the deletion is under way, so that a tavro that dies
// meanwhile leaves a record that tells what was going on.
void MarkClosing(const std::string& publicID) {
  // A failed save is only logged: the deletion still goes ahead with the record in its old state.
  auto record = LoadVMRecord(publicID);
  if (!record) return;  // not recorded (HOME unset, or already removed)
  record->State = kVMStateClosing;
  if (auto r = SaveVMRecord(*record); !r) LogDebug("Error marking VM {} as closing: {}", publicID, r.error());
}

void RemoveLocalTraces(const CloseVMPlan& plan) {
  RemoveSSHFiles(plan);
  // Given the public ID, the sandbox file is removed only when it names this VM; one naming
  // another VM is left alone.
  if (auto r = RemoveSandboxFileFor(plan.publicID, plan.projectDir); !r) {
    LogDebug("Error removing .sandbox.yaml: {}", r.error());
  } else if (r->removed) {
    LogDebug("Successfully removed .sandbox.yaml");
  } else {
    LogDebug(".sandbox.yaml does not name VM {}; left as it is", plan.publicID);
  }
  // The record goes last, after the SSH files and the sandbox file it describes.
  if (auto r = RemoveVMRecord(plan.publicID); !r) LogDebug("Error removing the VM's record: {}", r.error());
}

}  // namespace

// heartbeatStop stays null and tunnels empty, so CloseVM's first two steps do nothing for such a
// plan.
CloseVMPlan CloseVMPlanFor(std::shared_ptr<const sdk::TavroClient> client, const VMRecord& record,
                           std::chrono::milliseconds deleteTimeout) {
  CloseVMPlan plan;
  plan.client = std::move(client);
  plan.publicID = record.PublicID;
  plan.sshHost = record.SSHHost;
  plan.sshConfigPath = record.SSHConfigPath;
  plan.sshPrivateKeyPath = record.SSHPrivateKeyPath;
  plan.projectDir = record.ProjectDir;
  plan.deleteTimeout = deleteTimeout;
  return plan;
}

base::Result<ClosedVM> CloseVM(const CloseVMPlan& plan) {
  // A null heartbeatStop skips this; the debug line appears only when Close returns true.
  if (plan.heartbeatStop && plan.heartbeatStop->Close()) LogDebug("Heartbeat stopped for VM: {}", plan.publicID);
  KillTunnels(plan.tunnels);
  // A failure here is only logged: the deletion must still be tried.
  if (auto r = EndSSHMaster(plan.sshConfigPath, plan.sshHost); !r) LogDebug("Error ending SSH master: {}", r.error());
  MarkClosing(plan.publicID);

  LogDebug("Calling DeleteVM for: {}", plan.publicID);
  const auto ctx = base::Context::WithTimeout({}, plan.deleteTimeout);
  ClosedVM closed;
  // A not-found answer counts as deleted and sets alreadyGone; any other error returns before
  // RemoveLocalTraces, so the record (now marked closing) and SSH files stay.
  if (auto deleted = plan.client->Sandbox.DeleteVM(ctx, plan.publicID); !deleted) {
    if (!sdk::IsVMNotFound(deleted.error())) {
      LogDebug("Warning: failed to delete VM: {}", deleted.error());
      return base::Fail(deleted.error());
    }
    LogDebug("VM {} no longer exists on the platform", plan.publicID);
    closed.alreadyGone = true;
  } else {
    LogDebug("Successfully deleted VM: {}", plan.publicID);
  }
  // Only now: a VM that may still run keeps everything that reaches it.
  RemoveLocalTraces(plan);
  return closed;
}

base::Result<ClosedVM> CloseVMAndLog(const CloseVMPlan& plan, const std::function<void(std::string)>& printer) {
  auto closed = CloseVM(plan);
  // Only a failure is logged; the result goes back to the caller unchanged.
  if (!closed) logErrorOrPrint(printer, fmt::format("API: DeleteVM failed for {}: {}", plan.publicID, closed.error()));
  return closed;
}

std::vector<std::string> CloseOutcomeLines(const std::string& publicID, const base::Result<ClosedVM>& closed,
                                           const std::string& howToRetry) {
  // A failure yields two lines (the reason and how to retry); success yields one.
  if (!closed) {
    return {fmt::format("❌ VM {} could not be deleted and may still be running: {}", publicID,
                        base::TerminalSafe(closed.error().Message())),
            fmt::format("   Its record and SSH files are kept: {}", howToRetry)};
  }
  if (closed->alreadyGone) return {fmt::format("✓ VM {} was already gone; its local files removed", publicID)};
  return {fmt::format("✓ VM {} deleted; its local files removed", publicID)};
}

}  // namespace tavro::cli
