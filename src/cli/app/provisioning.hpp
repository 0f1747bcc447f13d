#pragma once

// The background commands of the VM configuration screen: the launch's phases
// (workflows/launch_vm) run as tasks whose progress lines go to the phase's status
// channel and whose outcome is the phase's message (sandboxCreatedMsg,
// sandboxSetupCompleteMsg), stamped with the screen's origin.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/app/origin.hpp"
#include "cli/app/status_channel.hpp"
#include "cli/utils/vm_records.hpp"
#include "cli/workflows/launch_vm.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// One VM creation, as the screen hands it to createSandbox.
struct SandboxLaunch {
  std::shared_ptr<const sdk::TavroClient> client;
  sdk::SimConfigDataset config;
  std::string dataset;
  std::optional<std::string> artifactID;
  std::string service;  // sent to Create when not empty
  Origin origin = 0;
  // Where the masked copy of the create request is printed (above the frame).
  tui::LinePrinter printer;
  // Kept in the VM's record beside the values above.
  std::optional<std::string> version;
  std::string projectDir;  // the working directory of the launch
  // Set once Create has answered and, when it made a VM, that VM's record is written:
  // from then on quitting loses no VM. Optional.
  std::shared_ptr<std::atomic<bool>> answered;
};

// CreateVM on the phase's queue. The queue is closed when Create fails and left open
// otherwise (the screen drops it when the setup begins).
tui::Cmd createSandbox(SandboxLaunch launch, StatusChannelPtr statusChan, std::optional<ConfigSave> save = std::nullopt,
                       std::chrono::milliseconds provisioning_timeout = kProvisioningTimeout);

// SetUpVMForDataset on the phase's queue, which is closed at the end.
tui::Cmd setupSandboxFromConfig(std::shared_ptr<const sdk::TavroClient> client, VMRecord record,
                                sdk::SimConfigDataset config, std::string dataset, StatusChannelPtr statusChan,
                                Origin origin, std::chrono::milliseconds follow_timeout = kSetupFollowTimeout);

// SetUpVMForArtifact on the phase's queue, which is closed at the end.
tui::Cmd setupSSHForArtifact(std::shared_ptr<const sdk::TavroClient> client, VMRecord record,
                             StatusChannelPtr statusChan, Origin origin);

// Deletes the VM of a failed launch (under kLaunchDeleteDeadline) and, once it is gone,
// its SSH files and record, as Close VM does; yields launchVMDeletedMsg. A VM that could
// not be deleted keeps its record and files.
tui::Cmd deleteLaunchedVM(std::shared_ptr<const sdk::TavroClient> client, VMRecord record, Origin origin);

// WriteSetupError in the working directory; when the file cannot be written, yields the
// line "Error creating error file: <error>" to print above the frame.
tui::Cmd writeSetupError(std::string error_text);

}  // namespace tavro::cli
