// The root's part in the advanced tools: what each advanced-menu item does to the VM
// screen, the two forms' results, and where an opened tunnel ends up.

#include <fmt/format.h>

#include "base/files.hpp"
#include "cli/app/advanced_commands.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/screens/vm_commands.hpp"
#include "cli/utils/logger.hpp"
#include "sdk/utils/proxytunnel.hpp"

namespace tavro::cli {

FlowDefaults FlowDefaultsFor(const VMInfoModel& vm) {
  FlowDefaults defaults{vm.Sandbox().Url, ""};
  const auto& config = vm.Config();
  if (!config || vm.Dataset().empty()) return defaults;
  const auto dataset = config->Datasets.find(vm.Dataset());
  if (dataset == config->Datasets.end()) return defaults;
  defaults.flowPath = dataset->second.Metadata.FlowsPath;
  // The screen's configuration was read from tavro-config.yml of its project: the
  // working directory, or the directory the VM was launched from when resumed elsewhere.
  if (!defaults.flowPath.empty() && !base::IsAbsPath(defaults.flowPath)) {
    auto dir = vm.ProjectDir().empty() ? base::CurrentDir() : base::Result<std::string>(vm.ProjectDir());
    if (dir) defaults.flowPath = base::JoinPath(*dir, defaults.flowPath);
  }
  return defaults;
}

tui::Cmd Model::RunAdvancedAction(const std::string& action) {
  if (!vmInfo_.HasVM()) return {};
  const Origin origin = vmInfo_.GetOrigin();
  const sdk::Sandbox& sandbox = vmInfo_.Sandbox();
  if (action == "Authenticate ECR") {
    vmInfo_.AddStatus("Authenticating Docker with AWS ECR...");
    return vmInfo_.RunBusy(authenticateECR(vmInfo_.SSHConfigPath(), vmInfo_.SSHHost(), origin));
  }
  if (action == "Open Proxytunnel") return tui::Emit(navigateToProxytunnelPortMsg{sandbox.PublicId});
  if (action == "Create Checkpoint") return StartCheckpoint();
  if (action == "Run Flow") {
    const FlowDefaults defaults = FlowDefaultsFor(vmInfo_);
    flowEntry_ = NewFlowEntryModel(defaults.url, defaults.flowPath);
    currentView_ = ViewFlowEntry;
    return flowEntry_.Init();
  }
  if (action == "Audit Ignore UI") {
    vmInfo_.AddStatus("Launching Audit Ignore UI in browser...");
    return vmInfo_.RunBusy(launchAuditIgnoreUI(origin));
  }
  if (action == "Get State") {
    vmInfo_.AddStatus("Fetching simulator state...");
    return vmInfo_.RunBusy(getEnvironmentState(Client(), sandbox.JobGroupId, origin));
  }
  if (action == "Set up root SSH") {
    if (vmInfo_.RootPasswordSetup()) {
      vmInfo_.AddStatus("⚠️  Root SSH password is already configured");
      return {};
    }
    if (vmInfo_.SSHHost().empty()) {
      vmInfo_.AddStatus("❌ SSH host not configured. Cannot set up root SSH.");
      return {};
    }
    vmInfo_.AddStatus("Setting up root SSH password...");
    return vmInfo_.RunBusy(setupRootPassword(sandbox.PublicId, vmInfo_.SSHPrivateKeyPath(), Client(), origin));
  }
  // Any other title only switches to the VM screen.
  return {};
}

tui::Cmd Model::OpenTunnel(const openTunnelMsg& m) {
  LogDebug("openTunnelMsg received in main, publicID={}, remotePort={}", m.publicID, m.remotePort);
  currentView_ = ViewVMInfo;
  LogDebug("Switched to ViewVMInfo and calling openProxytunnelWithPort");
  if (!vmInfo_.HasVM()) return {};
  return openProxytunnelWithPort(m.publicID, m.remotePort, Client(), vmInfo_.GetOrigin());
}

tui::Cmd Model::RunFlow(const flowConfigEnteredMsg& m) {
  LogDebug("Flow config entered: url={}, flowPath={}, flowName={}", m.url, m.flowPath, m.flowName);
  currentView_ = ViewVMInfo;
  if (!vmInfo_.HasVM()) return {};
  vmInfo_.AddStatus(fmt::format("Running flow '{}' against {}...", m.flowName, m.url));
  return vmInfo_.RunBusy(launchRunFlow(m.url, m.flowPath, m.flowName, vmInfo_.GetOrigin()));
}

tui::Cmd Model::TakeTunnel(const proxytunnelOpenedMsg& m) {
  // A tunnel belongs to the VM screen it was opened for, whichever screen is shown when
  // it comes up (handed to another screen it would be dropped and run on unowned). The
  // screen ends it itself when its VM is being closed.
  if (vmInfo_.HasVM() && m.origin == vmInfo_.GetOrigin()) return vmInfo_.Update(m);
  // Its screen is gone (the VM was closed and another opened since): nobody would ever
  // end it.
  if (!m.cmd) return {};
  return tui::Task([process = m.cmd]() -> tui::Msg {
    sdk::CloseTemporaryProxytunnel(process);
    return {};
  });
}

}  // namespace tavro::cli
