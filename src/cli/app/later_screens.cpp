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
  if (msg.Is<navigateToDBEntryMsg>()) {
    // DBEntryModel: dbEntry_ = NewDBEntryModel(service).
    dbEntry_ = PendingScreenFor(ViewDBEntry);
    currentView_ = ViewDBEntry;
    return tui::Blink();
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
  if (msg.Is<navigateToDatasetSelectorMsg>()) {
    // DatasetSelectorModel: datasetSelector_ = NewDatasetSelectorModel(service,
    // snapshotParams{publicID, jobGroupID, service, lastPushedBranch}).
    datasetSelector_ = PendingScreenFor(ViewDatasetSelector);
    currentView_ = ViewDatasetSelector;
    return tui::Cmd{};
  }
  if (msg.Is<datasetSelectedMsg>()) {
    // Snapshot pipeline: GetDBConfig(params.service); without settings the command yields
    // navigateToDBEntryMsg{params.service}; with them the VM screen gets "Creating snapshot
    // for service: …, dataset: …", turns busy, and createSnapshotWithCleanup runs with its spinner.
    currentView_ = ViewVMInfo;
    return tui::Cmd{};
  }
  if (msg.Is<dbConfigEnteredMsg>()) {
    // Snapshot pipeline: createSnapshotWithConfig(service, client, public ID, job group ID,
    // config, the VM screen's dataset) on its own.
    currentView_ = ViewVMInfo;
    return tui::Cmd{};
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
