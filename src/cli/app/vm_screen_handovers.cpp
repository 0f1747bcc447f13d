// The root's hand-overs to the VM screen and the screens it opens: a VM that finished its
// launch or is resumed from Running VMs (with the records on the way), the tunnel-port form
// and the tunnel it asks for, and a flow entered in the flow form.

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/workflows/launch_vm.hpp"

namespace tavro::cli {

namespace {

// Marks the VM ready: its record, and its project's .sandbox.yaml. A command: the files
// and the debug lines are written off the event loop.
tui::Cmd recordSandbox(const navigateToVMInfoMsg& m, Origin origin) {
  auto data = SandboxFileData::FromSandbox(m.sandbox);
  data.Dataset = m.dataset;
  data.ArtifactID = m.artifactID;
  data.Version = m.version;
  data.SSHHost = m.sshHost;
  data.SSHConfigPath = m.sshConfigPath;
  data.SSHPrivateKeyPath = m.sshPrivateKeyPath;
  return tui::Task([data = std::move(data), record = m.record, origin]() mutable -> tui::Msg {
    auto replaced = MarkVMReady(record, std::move(data));
    if (!replaced) return {};
    return statusLinesMsg{{*replaced}, origin};
  });
}

}  // namespace

std::optional<tui::Cmd> Model::HandOverVMScreen(const tui::Msg& msg) {
  if (const auto* m = msg.As<navigateToVMInfoMsg>()) {
    vmInfo_ = NewVMInfoModel(Client(), m->sandbox, m->dataset, m->fromExistingSim, m->artifactID, m->version,
                             VMInfoOptionsNow(m->record.ProjectDir));
    vmInfo_.CompleteSetup(m->sshURL, m->sshHost, m->sshConfigPath, m->sshPrivateKeyPath);
    currentView_ = ViewVMInfo;
    // The screen opens whether or not the record can be written. The launch's last lines
    // are printed after Init's own messages, so that the frame drawn with them is already
    // the busy one of the registry login, never a list that takes no keys.
    return tui::Batch(recordSandbox(*m, vmInfo_.GetOrigin()), vmInfo_.Init(), vmConfig_.PrintRest());
  }
  if (const auto* m = msg.As<resumeVMMsg>()) return ResumeVM(m->record);
  if (const auto* m = msg.As<navigateToProxytunnelPortMsg>()) {
    proxytunnelPort_ = NewProxytunnelPortModel(m->publicID);
    currentView_ = ViewProxytunnelPort;
    return proxytunnelPort_.Init();
  }
  // The VM screen's Init is not run again and no status line is added.
  if (const auto* m = msg.As<openTunnelMsg>()) return OpenTunnel(*m);
  if (const auto* m = msg.As<flowConfigEnteredMsg>()) return RunFlow(*m);
  return std::nullopt;
}

tui::Cmd Model::ResumeVM(const VMRecord& record) {
  // As on a fresh launch, from the record: heartbeats, the registry login and the Hub
  // lookup start with the screen. .sandbox.yaml is left as it is.
  vmInfo_ = NewVMInfoModel(Client(), record.AsSandbox(), record.Dataset, record.ArtifactID.has_value(),
                           record.ArtifactID, record.Version, VMInfoOptionsNow(record.ProjectDir));
  vmInfo_.CompleteSetup(fmt::format("root@{}", record.PublicID), record.SSHHost, record.SSHConfigPath,
                        record.SSHPrivateKeyPath);
  vmInfo_.SetLastPushedBranch(record.LastPushedBranch);
  vmInfo_.AddStatus(fmt::format("✓ Resumed VM {} (launched from {})", base::TerminalSafe(record.PublicID),
                                record.ProjectDir.empty() ? "an unknown directory" : base::TerminalSafe(record.ProjectDir)));
  currentView_ = ViewVMInfo;
  return vmInfo_.Init();
}

}  // namespace tavro::cli
