#pragma once

// The background commands of the VM screen and of the tools the root starts for it. Each
// takes copies of what it needs when it is made (never references into the screen),
// runs in a task and yields one result message stamped with `origin`, the screen
// instance it reports to.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/app/origin.hpp"
#include "cli/workflows/close_vm.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// Docker on the VM logged into the registry; yields ecrAuthenticatedMsg.
tui::Cmd authenticateECR(std::string sshConfigPath, std::string sshHost, Origin origin);

// The web address of the service's Hub repository (its clone URL without ".git"), or
// an empty one when it cannot be found; yields hubRepoURLMsg.
tui::Cmd fetchHubRepoURL(std::shared_ptr<const sdk::TavroClient> client, std::string serviceName, Origin origin);

// Start Service: the working tree as a new Hub branch, its compose services started on
// the VM; yields serviceStartedMsg.
tui::Cmd startService(std::shared_ptr<const sdk::TavroClient> client, std::string serviceName,
                      sdk::SimConfigDataset datasetConfig, std::string sshHost, std::string sshConfigPath,
                      std::string projectDir, Origin origin);

// Asks the platform to start the worker (600 s for its setup); yields workerStartedMsg.
// A refusal also goes to tavro_error.log (or, if that cannot be written, above the frame).
tui::Cmd startWorker(std::shared_ptr<const sdk::TavroClient> client, std::string publicID, std::string service,
                     std::string dataset, sdk::SimConfigDataset datasetConfig, tui::LinePrinter printer,
                     Origin origin);

// Follows the worker's operation to its end (at most `timeout`): statusUpdateMsg
// "✓ Worker setup complete!", or workerStartedMsg with "worker setup failed: ...".
tui::Cmd followWorker(std::shared_ptr<const sdk::TavroClient> client, std::string correlationID,
                      std::chrono::milliseconds timeout, Origin origin);

// The editor on the VM over SSH, on `folder` (empty: the SSH user's home); yields
// cursorOpenedMsg.
tui::Cmd openCursor(std::string sshHost, std::string sshConfigPath, std::string folder, Origin origin);

// Notes the pushed branch in the VM's record (empty: nothing left to merge); yields nothing.
tui::Cmd rememberPushedBranch(std::string publicID, std::string branch);

// Saves an environment state under states/; yields statusLinesMsg with what happened.
tui::Cmd saveStateFile(std::map<std::string, sdk::AnyValue> state, std::string publicID, std::string projectDir,
                       Origin origin);

// After root access was granted: the VM's temporary SSH configuration logs in as root
// with the VM's root password noted; yields statusLinesMsg.
tui::Cmd useRootInSSHConfig(std::string sshConfigPath, std::string sshHost, Origin origin);

// Close VM (CloseVM), then the main menu whatever came of the deletion, with the outcome
// above the frame: the VM deleted and its files removed, or (also in tavro_error.log)
// why it could not be deleted and how to try again.
tui::Cmd closeVM(CloseVMPlan plan, tui::LinePrinter printer);


}  // namespace tavro::cli
