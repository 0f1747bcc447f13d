#pragma once

// Launching a VM, in the phases both the screens and `tavro vm launch` run: creation
// (Create, the VM's record, its provisioning followed), setup (key pair and SSH
// configuration, then the dataset or root access), and the hand-over that marks it ready.
// A launch that fails once the VM exists deletes it with CloseVM (close_vm.hpp).

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"
#include "cli/project/sandbox_file.hpp"
#include "cli/utils/vm_records.hpp"
#include "cli/workflows/progress.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// The VM's lifetime on the platform, in seconds.
inline constexpr std::int64_t kSandboxTimeoutSeconds = 7200;
// How long the provisioning stream and the setup's stream are followed.
inline constexpr std::chrono::milliseconds kProvisioningTimeout = std::chrono::minutes(20);
inline constexpr std::chrono::milliseconds kSetupFollowTimeout = std::chrono::minutes(10);
// The deadline for deleting a VM whose launch failed.
inline constexpr std::chrono::milliseconds kLaunchDeleteDeadline = std::chrono::seconds(10);
// The file a failed setup leaves in the project directory.
inline constexpr const char* kSetupErrorFile = "setup_error.txt";

// "Save Configuration" on the form: the dataset to add to tavro-config.yml first, and
// the service name typed (empty when left empty).
struct ConfigSave {
  std::string dataset;
  sdk::SimConfigDataset config;
  std::string service;
};

// What a VM is launched with.
struct VMLaunchSpec {
  sdk::SimConfigDataset config;
  std::string dataset;
  std::optional<std::string> artifactID;
  std::optional<std::string> version;
  std::string service;     // sent to Create when not empty
  std::string projectDir;  // the launch's project; empty: the working directory
  std::optional<ConfigSave> save;
};

// What an empty numeric field of the blank-VM form stands for.
inline constexpr int kDefaultCpus = 1;
inline constexpr int kDefaultMemoryMB = 512;
inline constexpr int kDefaultDiskMB = 10240;

// The dataset configuration of a new VM with these resources, its metadata from the
// simulator when there is one.
sdk::SimConfigDataset buildConfig(const std::optional<sdk::SimulatorListItem>& simulator, int cpu, int memory,
                                  int disk);

// The alias a VM is created with: the configuration's name, except "sandbox" for an
// empty name or the generic "Tavro Simulator".
std::string SandboxAlias(const sdk::SimConfigDataset& config);

// What the creation came to: the VM once Create named one (with its record), and the
// error when Create or the provisioning failed.
struct CreatedVM {
  std::optional<sdk::Sandbox> sandbox;
  VMRecord record;
  std::optional<base::Error> err;
};

// Creation: with a save, the dataset saved into tavro-config.yml first (a dataset already
// there or a failed save each give one "⚠️" line and the creation goes on); the
// configuration as progress lines (database passwords masked); Create, handing `payload`
// the masked copy of the request; the VM's record in ~/.tavro/vms (state "provisioning");
// `answered` set (when given) once Create has answered and its VM is recorded; then the
// provisioning stream followed for `provisioningTimeout`.
CreatedVM CreateVM(const sdk::TavroClient& client, const VMLaunchSpec& spec, const LineSink& progress,
                   const std::function<void(const std::string&)>& payload, std::atomic<bool>* answered,
                   std::chrono::milliseconds provisioningTimeout = kProvisioningTimeout);

// What a setup came to: the record, with the VM's SSH files from the moment they exist
// (also when a later step failed), and the error.
struct SetUpVM {
  VMRecord record;
  std::optional<base::Error> err;
};

// Setup of a VM without an artifact: key pair and SSH configuration for the user "tavro"
// (added to the record), SetupSandbox with the dataset and the public key, then the
// setup's own event stream (when the answer names one) for at most `followTimeout`. A
// setup the stream reports failed is a failure; a stream that cannot be followed only
// gives a "⚠️" line.
SetUpVM SetUpVMForDataset(const sdk::TavroClient& client, VMRecord record, const sdk::SimConfigDataset& config,
                          const std::string& dataset, const LineSink& progress,
                          std::chrono::milliseconds followTimeout = kSetupFollowTimeout);

// Setup of a VM started from an artifact: key pair and SSH configuration for "root"
// (added to the record), then root access with the public key. A refusal for lack of
// rights ("403" or "authorized organizations") is a warning line, not a failure.
SetUpVM SetUpVMForArtifact(const sdk::TavroClient& client, VMRecord record, const LineSink& progress);

// The VM is ready: its record says so, and its project's .sandbox.yaml names it (`data`,
// completed with the project file's path). Returns the line to show when that file named
// another VM still recorded; a file that cannot be written is a debug line only.
std::optional<std::string> MarkVMReady(VMRecord& record, SandboxFileData data);

// The simulator an artifact belongs to and the artifact's version record, looked up in
// the platform's catalogue; `version`, when given, must be the artifact's.
struct ArtifactOrigin {
  sdk::SimulatorListItem simulator;
  sdk::SimulatorVersion version;
};
base::Result<ArtifactOrigin> FindArtifact(const sdk::TavroClient& client, const std::string& artifactID,
                                          const std::optional<std::string>& version);

// A launch of an artifact as its picker makes it: the simulator's metadata and default
// resources, the artifact's dataset.
VMLaunchSpec ArtifactLaunchSpec(const ArtifactOrigin& artifact);

// Every phase one after another, as the screens run them: creation, setup, ready. A
// failure once the VM exists writes setup_error.txt (for a setup) and deletes the VM with
// its files (CloseVM); the error names what failed, and says when the VM could not be
// deleted (its record then stays). Returns the ready VM's record.
base::Result<VMRecord> LaunchVMToReady(const std::shared_ptr<const sdk::TavroClient>& client, const VMLaunchSpec& spec,
                                       const LineSink& progress, std::atomic<bool>* answered);

// Writes "Sandbox setup failed: <error>" to setup_error.txt in `projectDir` (the working
// directory when empty): a new file renamed over the name, so a link there is replaced,
// never written through.
base::Result<void> WriteSetupError(const std::string& errorText, const std::string& projectDir = "");

}  // namespace tavro::cli
