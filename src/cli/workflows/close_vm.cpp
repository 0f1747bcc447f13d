#include "cli/workflows/close_vm.hpp"

#include "cli/project/sandbox_file.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/utils/ssh_keys.hpp"
#include "cli/workflows/remote_command.hpp"

namespace tavro::cli {
namespace {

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
    base::Process::ReapInBackground(tunnel);
  }
  LogDebug("Finished killing {} proxytunnel processes", n);
}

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

}  // namespace

base::Result<void> CloseVM(const CloseVMPlan& plan) {
  if (plan.heartbeatStop && plan.heartbeatStop->Close()) LogDebug("Heartbeat stopped for VM: {}", plan.publicID);
  KillTunnels(plan.tunnels);
  if (auto r = EndSSHMaster(plan.sshConfigPath, plan.sshHost); !r) LogDebug("Error ending SSH master: {}", r.error());
  RemoveSSHFiles(plan);

  LogDebug("Calling DeleteVM for: {}", plan.publicID);
  const auto ctx = base::Context::WithTimeout({}, plan.deleteTimeout);
  if (auto deleted = plan.client->Sandbox.DeleteVM(ctx, plan.publicID); !deleted) {
    LogDebug("Warning: failed to delete VM: {}", deleted.error());
    return deleted;
  }
  LogDebug("Successfully deleted VM: {}", plan.publicID);
  // Only now: a VM that may still run keeps the record that names it.
  if (auto r = RemoveSandboxFile(); !r) {
    LogDebug("Error removing .sandbox.yaml: {}", r.error());
  } else {
    LogDebug("Successfully removed .sandbox.yaml");
  }
  return {};
}

}  // namespace tavro::cli
