#pragma once

// Every message that passes between the screens, the root and the background commands.
// Plain records; a command yields one of them and the event loop hands it to the root.
//
// The root consumes the navigation and hand-over messages itself; every other message
// goes to whichever screen is current, and only the screen named beside it reacts.
// An `err` that is empty means success. Messages that report background work carry the
// `origin` of the screen instance that started it (origin.hpp).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/process.hpp"
#include "cli/app/origin.hpp"
#include "cli/app/view_state.hpp"
#include "cli/utils/db_config.hpp"
#include "cli/utils/vm_records.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// What a snapshot needs to know about the VM; carried from the VM screen through the
// dataset selector.
struct snapshotParams {
  std::string publicID;
  std::string jobGroupID;
  std::string service;
  std::string lastPushedBranch;
  std::string projectDir;  // whose tavro-config.yml names the datasets; empty: the working directory
};

// ---- Navigation and hand-over (consumed by the root) ----

// Go to `view`, running its entry action; then `printAbove` (whole lines) goes above
// that view's frame, where the user sees it: printed before the switch, it would sit
// above a screen that may fill the window, and be pushed into the scrollback.
struct NavigateMsg {
  ViewState view = ViewMainMenu;
  std::vector<std::string> printAbove = {};
};

// The simulator picker chose a simulator.
struct navigateToSimLaunchOptionsMsg {
  sdk::SimulatorListItem simulator;
};

// "By Artifact ID" on a simulator's launch options.
struct navigateToArtifactIDMsg {
  std::optional<sdk::SimulatorListItem> simulator;
};

// Launch a VM for a simulator: its latest version, or one artifact of it.
struct launchEnvironmentMsg {
  std::optional<sdk::SimulatorListItem> simulator;
  std::optional<std::string> artifactID;
  std::optional<std::string> version;
  std::optional<std::string> dataset;
};

// Launch a VM for a dataset of tavro-config.yml.
struct launchFromConfigMsg {
  std::string datasetName;
  sdk::SimConfigDataset datasetConfig;
  std::string service;
};

// Provisioning and setup succeeded: open the VM management screen.
struct navigateToVMInfoMsg {
  sdk::Sandbox sandbox;
  std::string dataset;
  std::string sshURL;
  std::string sshHost;
  std::string sshConfigPath;
  std::string sshPrivateKeyPath;
  bool fromExistingSim = false;
  std::optional<std::string> artifactID;
  std::optional<std::string> version;
  // What ~/.tavro/vms keeps of the VM so far; its screen marks it ready.
  VMRecord record;
};

// Ask for the remote port of a new tunnel to the VM.
struct navigateToProxytunnelPortMsg {
  std::string publicID;
};

// Open a tunnel to `remotePort` of the VM.
struct openTunnelMsg {
  std::string publicID;
  int remotePort = 0;
};

// "Snapshot VM": choose the dataset to snapshot as.
struct navigateToDatasetSelectorMsg {
  std::string service;
  std::string publicID;
  std::string jobGroupID;
  std::string lastPushedBranch;
  std::string projectDir;
};

// The dataset for a snapshot was chosen.
struct datasetSelectedMsg {
  std::string datasetName;
  sdk::SimConfigDataset datasetConfig;
  snapshotParams params;
};

// The service has no database settings: ask for them.
struct navigateToDBEntryMsg {
  std::string service;
};

// Database settings entered for a snapshot.
struct dbConfigEnteredMsg {
  std::string service;
  DBConfig config;
};

// The root's look-up of database settings for the dataset chosen for a snapshot: with
// them the snapshot starts, without them the settings form opens. `origin` is the VM
// screen's the snapshot is for.
struct snapshotSettingsMsg {
  datasetSelectedMsg selection;
  bool found = false;
  Origin origin = 0;
};

// "Create Checkpoint": the service of tavro-config.yml, or (empty service) the status
// line that says why there is none, already appended to tavro_error.log. `origin` is the
// VM screen's the checkpoint is for.
struct checkpointServiceMsg {
  std::string service;
  std::string failure;
  Origin origin = 0;
  // What to do about `failure` ("" for nothing).
  std::string step = {};
};

// An advanced-menu item was chosen; `action` is its title.
struct executeAdvancedActionMsg {
  std::string action;
};

// The flow form was filled in.
struct flowConfigEnteredMsg {
  std::string url;
  std::string flowPath;
  std::string flowName;
};

// What ~/.tavro/vms holds now (read by a command): the main menu counts the records,
// the Running VMs screen lists them. The root hands it to both.
struct vmRecordsLoadedMsg {
  VMRecordList list;
};

// Resume a recorded VM that answered a heartbeat: open its VM screen.
struct resumeVMMsg {
  VMRecord record;
};

// ---- Load results ----

// The platform's simulator catalogue (simulator picker).
struct simulatorsLoadedMsg {
  std::vector<sdk::SimulatorListItem> simulators;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// The stored versions of one simulator (artifact picker).
struct versionsLoadedMsg {
  std::vector<sdk::SimulatorVersion> versions;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// tavro-config.yml as read now (project-config launch screen): a configuration, or
// none and the error.
struct configLoadedMsg {
  std::optional<sdk::TavroConfig> config;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// tavro-config.yml as the dataset selector's read found it: a configuration, or none
// and the error. The command that reads the file yields it, so the selector rebuilds its
// list without reading anything in its update.
struct refreshDatasetsMsg {
  std::optional<sdk::TavroConfig> config;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// The database settings form could not save a valid entry; it shows the error and
// waits for another submit.
struct dbConfigSaveFailedMsg {
  base::Error err;
  Origin origin = 0;
};

// ---- Provisioning (VM configuration screen) ----

// `record`: the VM's record as the creation wrote it (empty when Create failed).
struct sandboxCreatedMsg {
  sdk::Sandbox sandbox;
  std::optional<base::Error> err;
  Origin origin = 0;
  VMRecord record;
};

// The SSH fields are set whenever the setup made the VM's SSH files, also when a later
// step failed: the launch's clean-up removes them.
struct sandboxSetupCompleteMsg {
  std::string sshURL;
  std::string sshHost;
  std::string sshConfigPath;
  std::string sshPrivateKeyPath;
  std::optional<base::Error> err;
  Origin origin = 0;
  VMRecord record;
};

// The VM of a launch that failed after creating it was deleted, with its local files and
// record (or not: `err`, and the record stays for Running VMs).
struct launchVMDeletedMsg {
  std::string publicID;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// One line of progress from a status channel.
struct statusUpdateMsg {
  std::string message;
  Origin origin = 0;
};

// ---- Results of the Running VMs screen ----

// One heartbeat for a recorded VM: accepted, or the platform does not know it (`gone`),
// or it could not be sent (`err`).
struct vmProbedMsg {
  VMRecord record;
  bool gone = false;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// A recorded VM closed from the list: the lines that say what came of it; `closed` when
// its record went.
struct recordedVMClosedMsg {
  std::string publicID;
  bool closed = false;
  std::vector<std::string> lines;
  Origin origin = 0;
};

// ---- Results of work started from the VM management screen ----

struct triggerECRAuthMsg {
  Origin origin = 0;
};

struct ecrAuthenticatedMsg {
  std::optional<base::Error> err;
  Origin origin = 0;
};

// The Hub repository of the project's service (empty when not found).
struct hubRepoURLMsg {
  std::string url;
  Origin origin = 0;
};

struct serviceStartedMsg {
  std::optional<base::Error> err;
  std::string repoURL;
  std::string branchName;
  std::vector<std::string> servicesInfo;
  Origin origin = 0;
};

// A worker start: the platform's answer, or the error; neither changes nothing.
struct workerStartedMsg {
  std::optional<base::Error> err;
  std::optional<sdk::StartWorkerResponse> response;
  Origin origin = 0;
};

struct cursorOpenedMsg {
  std::optional<base::Error> err;
  Origin origin = 0;
  // Settings of the user's ~/.ssh/config that ssh takes over the VM's host block.
  std::vector<std::string> warnings = {};
};

struct rootPasswordSetupMsg {
  std::optional<base::Error> err;
  Origin origin = 0;
};

struct snapshotCreatedMsg {
  std::optional<base::Error> err;
  sdk::CreateSnapshotResponse response;
  std::vector<std::string> debugInfo;
  Origin origin = 0;
};

struct checkpointCreatedMsg {
  std::optional<base::Error> err;
  sdk::CreateSnapshotResponse response;
  Origin origin = 0;
};

// A tunnel from `localPort` to the VM's `remotePort`; `cmd` is its process.
struct proxytunnelOpenedMsg {
  int localPort = 0;
  int remotePort = 0;
  std::shared_ptr<base::Process> cmd;
  std::optional<base::Error> err;
  Origin origin = 0;
};

struct runFlowCompletedMsg {
  std::optional<base::Error> err;
  std::string output;
  Origin origin = 0;
};

struct auditUILaunchedMsg {
  std::optional<base::Error> err;
  Origin origin = 0;
};

// The environment's state: a JSON object.
struct stateRetrievedMsg {
  std::map<std::string, sdk::AnyValue> state;
  std::optional<base::Error> err;
  Origin origin = 0;
};

// Lines that the VM screen's own follow-up work produced (the state file saved, the SSH
// configuration switched to root); the screen adds them and is free again.
struct statusLinesMsg {
  std::vector<std::string> lines;
  Origin origin = 0;
};

// The VM screen's heartbeats stopped reaching the platform (`failing`, with the last
// error) or reach it again. Sent from the heartbeat task itself, so the root hands it
// to the VM screen whichever screen is shown.
struct heartbeatHealthMsg {
  bool failing = false;
  std::string error;
  Origin origin = 0;
};

}  // namespace tavro::cli
