#pragma once

// The background commands that turn a dataset configuration into a VM ready for SSH, in
// two phases: creation (create the VM, follow its provisioning) and setup (key pair and
// SSH configuration, then the dataset or root access). Each phase reports progress
// lines through its own status channel and its result as its own message
// (sandboxCreatedMsg, sandboxSetupCompleteMsg), stamped with the screen's origin.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/app/origin.hpp"
#include "cli/app/status_channel.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// The VM's lifetime on the platform, in seconds.
inline constexpr std::int64_t kSandboxTimeoutSeconds = 7200;
// How long the provisioning stream and the setup's stream are followed.
inline constexpr std::chrono::milliseconds kProvisioningTimeout = std::chrono::minutes(20);
inline constexpr std::chrono::milliseconds kSetupFollowTimeout = std::chrono::minutes(10);
// The deadline for deleting a VM whose launch failed.
inline constexpr std::chrono::milliseconds kLaunchDeleteDeadline = std::chrono::seconds(10);
// The file a failed setup leaves in the working directory.
inline constexpr const char* kSetupErrorFile = "setup_error.txt";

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
};

// "Save Configuration" on the form: the dataset to add to tavro-config.yml first, and
// the service name typed (empty when left empty).
struct ConfigSave {
  std::string dataset;
  sdk::SimConfigDataset config;
  std::string service;
};

// The alias a VM is created with: the configuration's name, except "sandbox" for an
// empty name or the generic "Tavro Simulator".
std::string SandboxAlias(const sdk::SimConfigDataset& config);

// Creation: the configuration as status lines (database passwords masked), Create, then
// the provisioning stream followed for `provisioning_timeout`. With `save`, the dataset
// is saved into tavro-config.yml first; a dataset already there or a failed save each
// give one "⚠️" line and the creation goes on. The queue is closed when Create fails and
// left open otherwise.
tui::Cmd createSandbox(SandboxLaunch launch, StatusChannelPtr statusChan, std::optional<ConfigSave> save = std::nullopt,
                       std::chrono::milliseconds provisioning_timeout = kProvisioningTimeout);

// Setup of a VM without an artifact: key pair and SSH configuration for the user "tavro",
// SetupSandbox with the dataset and the public key, then the setup's own event stream
// (when the answer names one) for at most `follow_timeout`. A setup the stream reports
// failed is a failure; a stream that cannot be followed only gives a "⚠️" line.
tui::Cmd setupSandboxFromConfig(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox,
                                sdk::SimConfigDataset config, std::string dataset, StatusChannelPtr statusChan,
                                Origin origin, std::chrono::milliseconds follow_timeout = kSetupFollowTimeout);

// Setup of a VM started from an artifact: key pair and SSH configuration for "root",
// then root access with the public key. A refusal for lack of rights ("403" or
// "authorized organizations") is a warning line, not a failure.
tui::Cmd setupSSHForArtifact(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox,
                             StatusChannelPtr statusChan, Origin origin);

// Deletes the VM of a failed launch (DeleteVM under kLaunchDeleteDeadline) and yields
// launchVMDeletedMsg.
tui::Cmd deleteLaunchedVM(std::shared_ptr<const sdk::TavroClient> client, std::string publicID, Origin origin);

// Writes "Sandbox setup failed: <error>" to setup_error.txt in the working directory
// (a new file renamed over the name, so a link there is replaced; no newline). When the file cannot be written, yields the line "Error
// creating error file: <error>" to print above the frame.
tui::Cmd writeSetupError(std::string error_text);

}  // namespace tavro::cli
