// The root's hand-overs to the screens reached from the launch menu and the VM screen:
// each builds its screen from the message, switches the view and starts the screen's
// first command (the .sandbox.yaml record on the way to the VM screen). The snapshot
// screens' hand-overs live in snapshot_handovers.cpp, the advanced tools' in
// advanced_actions.cpp.

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/project/sandbox_file.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::cli {

namespace {

// Records the VM in .sandbox.yaml, with the project file's path when there is one. A
// command: the file and the debug lines are written off the event loop.
tui::Cmd recordSandbox(const navigateToVMInfoMsg& m) {
  auto data = SandboxFileData::FromSandbox(m.sandbox);
  data.Dataset = m.dataset;
  data.ArtifactID = m.artifactID;
  data.Version = m.version;
  data.SSHHost = m.sshHost;
  data.SSHConfigPath = m.sshConfigPath;
  data.SSHPrivateKeyPath = m.sshPrivateKeyPath;
  return tui::Task([data = std::move(data)]() mutable -> tui::Msg {
    if (auto dir = GetTavroConfigDir()) data.TavroConfigPath = base::JoinPath(*dir, kTavroConfigFile);
    if (auto r = WriteSandboxFile(data); !r) {
      LogDebug("Failed to write .sandbox.yaml: {}", r.error());
    } else {
      LogDebug("Successfully wrote .sandbox.yaml for VM: {}", data.PublicID);
    }
    return {};
  });
}

}  // namespace

std::optional<tui::Cmd> Model::HandOverToLaterScreens(const tui::Msg& msg) {
  if (auto cmd = HandOverSnapshots(msg)) return cmd;
  if (const auto* m = msg.As<navigateToVMInfoMsg>()) {
    vmInfo_ = NewVMInfoModel(Client(), m->sandbox, m->dataset, m->fromExistingSim, m->artifactID, m->version,
                             VMInfoOptionsNow());
    vmInfo_.CompleteSetup(m->sshURL, m->sshHost, m->sshConfigPath, m->sshPrivateKeyPath);
    currentView_ = ViewVMInfo;
    // The screen opens whether or not the record can be written.
    return tui::Batch(recordSandbox(*m), vmInfo_.Init());
  }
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
