// The root's hand-overs to the screens that have not joined yet. Each handler already
// does what belongs to the root alone (the view it switches to, the placeholder it
// rebuilds, the .sandbox.yaml record, the cursor blink of a form); the comment beside it
// says what the screen's arrival adds. A screen joins by:
//   1. giving its slot in model.hpp its own type (and building it in Model's constructor
//      when it lives for the whole run);
//   2. replacing `PendingScreenFor(View...)` here with its builder, and adding the
//      command named in the comment;
//   3. dropping its case from PendingScreenFor.
// Everything else (routing of keys, window sizes, results and views) already treats the
// slot as a screen.

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/project/sandbox_file.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/screens/vm_commands.hpp"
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
  if (msg.Is<navigateToProxytunnelPortMsg>()) {
    // ProxytunnelPortModel: proxytunnelPort_ = NewProxytunnelPortModel(publicID).
    proxytunnelPort_ = PendingScreenFor(ViewProxytunnelPort);
    currentView_ = ViewProxytunnelPort;
    return tui::Blink();
  }
  if (msg.Is<openTunnelMsg>()) {
    // Advanced tools: the command openProxytunnelWithPort(publicID, remotePort, client);
    // the VM screen's Init is not run and no status line is added.
    currentView_ = ViewVMInfo;
    return tui::Cmd{};
  }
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
  if (msg.Is<flowConfigEnteredMsg>()) {
    // Advanced tools: "Running flow '…' against …" on the VM screen, busy, launchRunFlow with its spinner.
    currentView_ = ViewVMInfo;
    return tui::Cmd{};
  }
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

tui::Cmd Model::RunAdvancedAction(const std::string& action) {
  if (!vmInfo_.HasVM()) return {};
  if (action == "Authenticate ECR") {
    vmInfo_.AddStatus("Authenticating Docker with AWS ECR...");
    return vmInfo_.RunBusy(authenticateECR(vmInfo_.SSHConfigPath(), vmInfo_.SSHHost(), vmInfo_.GetOrigin()));
  }
  if (action == "Create Checkpoint") return StartCheckpoint();
  // Advanced tools: "Run Flow", "Get State", "Audit Ignore UI", "Set up root SSH" and
  // "Open Proxytunnel" act on vmInfo_ here (its AddStatus, RunBusy, GetOrigin and
  // fields); any other title only switches to the VM screen.
  return {};
}

}  // namespace tavro::cli
