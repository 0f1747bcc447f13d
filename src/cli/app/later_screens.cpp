// The root's hand-overs to the screens reached from the launch menu, the Running VMs list
// and the VM screen: each builds its screen from the message, switches the view and
// starts the screen's first command (the records on the way to the VM screen). The snapshot
// screens' hand-overs live in snapshot_handovers.cpp, the advanced tools' in
// advanced_actions.cpp.

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/project/sandbox_file.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::cli {

namespace {

// The line for a .sandbox.yaml that named another VM still recorded as running: the file
// now names the new one, and the other VM is reached through Running VMs.
std::optional<std::string> ReplacedRecordLine(const std::string& dir, const std::string& publicID) {
  auto named = ReadSandboxFileID(dir);
  if (!named || *named == publicID || !LoadVMRecord(*named)) return std::nullopt;
  return fmt::format("⚠️  .sandbox.yaml named VM {}, which still runs; it now names this VM. "
                     "Main Menu → Running VMs lists both",
                     base::TerminalSafe(*named));
}

// Marks the VM's record ready and records the VM in its project's .sandbox.yaml, with the
// project file's path when there is one. A command: the files and the debug lines are
// written off the event loop.
tui::Cmd recordSandbox(const navigateToVMInfoMsg& m, Origin origin) {
  auto data = SandboxFileData::FromSandbox(m.sandbox);
  data.Dataset = m.dataset;
  data.ArtifactID = m.artifactID;
  data.Version = m.version;
  data.SSHHost = m.sshHost;
  data.SSHConfigPath = m.sshConfigPath;
  data.SSHPrivateKeyPath = m.sshPrivateKeyPath;
  return tui::Task([data = std::move(data), record = m.record, origin]() mutable -> tui::Msg {
    if (!record.PublicID.empty()) {
      record.State = kVMStateReady;
      if (auto r = SaveVMRecord(record); !r) LogDebug("Failed to mark VM {} ready: {}", record.PublicID, r.error());
    }
    const std::string& dir = record.ProjectDir;
    if (auto found = GetTavroConfigDir(dir)) data.TavroConfigPath = base::JoinPath(*found, kTavroConfigFile);
    const auto replaced = ReplacedRecordLine(dir, data.PublicID);
    if (auto r = WriteSandboxFile(data, dir); !r) {
      LogDebug("Failed to write .sandbox.yaml: {}", r.error());
    } else {
      LogDebug("Successfully wrote .sandbox.yaml for VM: {}", data.PublicID);
    }
    if (!replaced) return {};
    return statusLinesMsg{{*replaced}, origin};
  });
}

}  // namespace

std::optional<tui::Cmd> Model::HandOverToLaterScreens(const tui::Msg& msg) {
  if (auto cmd = HandOverSnapshots(msg)) return cmd;
  if (const auto* m = msg.As<navigateToVMInfoMsg>()) {
    vmInfo_ = NewVMInfoModel(Client(), m->sandbox, m->dataset, m->fromExistingSim, m->artifactID, m->version,
                             VMInfoOptionsNow(m->record.ProjectDir));
    vmInfo_.CompleteSetup(m->sshURL, m->sshHost, m->sshConfigPath, m->sshPrivateKeyPath);
    currentView_ = ViewVMInfo;
    // The screen opens whether or not the record can be written.
    return tui::Batch(recordSandbox(*m, vmInfo_.GetOrigin()), vmInfo_.Init());
  }
  if (const auto* m = msg.As<resumeVMMsg>()) return ResumeVM(m->record);
  if (const auto* m = msg.As<navigateToProxytunnelPortMsg>()) {
    proxytunnelPort_ = NewProxytunnelPortModel(m->publicID);
    currentView_ = ViewProxytunnelPort;
    return proxytunnelPort_.Init();
  }
  // The VM screen's Init is not run again and no status line is added.
  if (const auto* m = msg.As<openTunnelMsg>()) return OpenTunnel(*m);
  if (const auto* m = msg.As<navigateToArtifactIDMsg>()) {
    artifactID_ = NewArtifactIDModel(Client(), m->simulator);
    currentView_ = ViewArtifactID;
    return artifactID_.Init();
  }
  if (const auto* m = msg.As<launchEnvironmentMsg>()) {
    vmConfig_ = NewVMConfigModel(Client(), m->simulator, m->artifactID, m->version, m->dataset, printer_);
    currentView_ = ViewVMConfig;
    return vmConfig_.Init();
  }
  if (const auto* m = msg.As<launchFromConfigMsg>()) {
    vmConfig_ = NewVMConfigModelFromConfig(Client(), m->datasetName, m->datasetConfig, m->service, printer_);
    currentView_ = ViewVMConfig;
    return vmConfig_.Init();
  }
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
  vmInfo_.AddStatus(fmt::format("✓ Resumed VM {} (launched from {})", base::TerminalSafe(record.PublicID),
                                record.ProjectDir.empty() ? "an unknown directory" : base::TerminalSafe(record.ProjectDir)));
  currentView_ = ViewVMInfo;
  return vmInfo_.Init();
}

tui::Cmd Model::EnterBlankVMConfig() {
  // A screen left by an earlier launch is never re-entered this way.
  vmConfig_ = NewVMConfigModel(Client(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, printer_);
  return vmConfig_.Init();
}

tui::Cmd Model::EnterSimSelector() {
  // The held picker keeps its content until the result arrives.
  return simSelector_.Init();
}

}  // namespace tavro::cli
