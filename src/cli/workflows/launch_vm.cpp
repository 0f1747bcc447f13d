/*
 * Launches a VM in three phases. CreateVM saves the dataset when asked, shows the masked
 * configuration, calls Create, records the VM and follows its provisioning. SetUpVMForDataset or
 * SetUpVMForArtifact then makes the SSH key pair and configuration, records them, and finishes
 * setup on the platform. MarkVMReady marks the record ready and rewrites the project's
 * .sandbox.yaml. LaunchVMToReady chains the phases and deletes the VM through CloseVM on any
 * failure once it exists. The VMRecord passes by value from phase to phase and is saved as it
 * grows, so the VM can be found and closed whatever ends the launch.
 */
#include "cli/workflows/launch_vm.hpp"

#include <fmt/format.h>

#include <random>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_setup.hpp"
#include "cli/workflows/close_vm.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/services/payload_copy.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {
namespace {

// Local ports of the SSH configuration are drawn from 2200-2299.
constexpr int kFirstLocalPort = 2200;
// With 100 ports, RandomLocalPort draws from 2200 to 2299 inclusive.
constexpr int kLocalPorts = 100;

int RandomLocalPort() {
  // thread_local gives each thread its own generator, seeded once from random_device, so no
  // locking is needed between threads.
  thread_local std::mt19937 gen{std::random_device{}()};
  // The distribution's bounds are inclusive: 0..99 plus 2200 gives 2200..2299.
  return kFirstLocalPort + std::uniform_int_distribution<int>(0, kLocalPorts - 1)(gen);
}

// The configuration as the "Config:" status line shows it: indented JSON with every
// database password masked (the request keeps the real ones).
std::string ConfigLine(const sdk::SimConfigDataset& config) {
  // Masking works on the encoded JSON copy, so the configuration later sent to Create keeps its
  // real passwords.
  const auto masked = sdk::MaskDBPasswords(sdk::EncodeJSONValue(config));
  // Text that is not UTF-8 is replaced, so the indented form can always be made.
  return "Config:\n" + masked.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The "⚠️" line a save gives, or none when the dataset went into the file.
std::optional<std::string> SaveConfig(const ConfigSave& save) {
  // A failed save and a dataset already in the file each give one warning, and neither stops the
  // launch.
  auto saved = SaveDatasetToTavroConfig(save.dataset, save.config, save.service);
  if (!saved) return fmt::format("⚠️  tavro-config.yml not saved: {}", saved.error());
  if (saved->already_there) return fmt::format("⚠️  dataset '{}' already in tavro-config.yml, not saved", save.dataset);
  return std::nullopt;
}

// The VM's SSH files go into its record as soon as they exist, so that whatever ends
// this launch, closing the VM later removes them.
void RecordSSH(VMRecord& record, const SSHSetup& ssh, std::string_view user, const LineSink& progress) {
  record.SandboxNumber = ssh.number;
  record.SSHUser = std::string(user);
  record.SSHHost = ssh.host;
  record.SSHConfigPath = ssh.config_path;
  record.SSHPrivateKeyPath = ssh.private_key_path;
  // A failed save is logged and shown but does not stop the launch: the SSH fields stay in the
  // in-memory record the later phases carry.
  if (auto saved = SaveVMRecord(record); !saved) {
    LogDebug("Failed to record the SSH files of VM {}: {}", record.PublicID, saved.error());
    Report(progress, fmt::format("⚠️  {}", saved.error()));
  }
}

// Tells whoever waits that Create has answered, whatever came of it.
struct AnsweredFlag {
  // Null when the caller gave no flag; destruction then does nothing.
  std::atomic<bool>* flag;
  ~AnsweredFlag() {
    // Setting it in the destructor covers every way out of CreateVM's inner block, including the
    // early return after a failed Create.
    if (flag) flag->store(true);
  }
};

// The line for a .sandbox.yaml that named another VM still recorded as running: the file
// now names the new one, and the other VM is reached through Running VMs.
std::optional<std::string> ReplacedRecordLine(const std::string& dir, const std::string& publicID) {
  auto named = ReadSandboxFileID(dir);
  // No line when the file is missing or names no ID, when it already names this VM, or when the VM
  // it names has no record left.
  if (!named || *named == publicID || !LoadVMRecord(*named)) return std::nullopt;
  // The old ID comes from a file, so it goes through TerminalSafe before it is shown.
  return fmt::format("⚠️  .sandbox.yaml named VM {}, which still runs; it now names this VM. "
                     "Main Menu → Running VMs lists both",
                     base::TerminalSafe(*named));
}

}  // namespace

// The app port is fixed at 8080 and messaging at 7000, and StartUrl points at the app port.
// Services and Listeners are emplaced empty, so they are present rather than absent in the encoded
// configuration.
sdk::SimConfigDataset buildConfig(const std::optional<sdk::SimulatorListItem>& simulator, int cpu, int memory,
                                  int disk) {
  sdk::SimConfigDataset c;
  c.Compute.Cpus = cpu;
  c.Compute.Memory = memory;
  c.Compute.Disk = disk;
  c.Compute.AppPort = 8080;
  c.Compute.TavroMessagingPort = 7000;
  if (simulator) {
    c.Metadata.Name = simulator->Name;
    // A simulator without a description gives an empty one.
    c.Metadata.Description = simulator->Description.value_or("");
  } else {
    c.Metadata.Name = "Tavro Simulator";
    c.Metadata.Description = "A Tavro simulator environment";
  }
  c.Metadata.Favicon = sdk::settings::FaviconURL();
  c.Metadata.SourceCodeUrl = sdk::settings::SourceCodeURL();
  c.Metadata.StartUrl = "http://localhost:8080";
  c.Metadata.License = "MIT";
  c.Metadata.Variables = {sdk::Variable{"TAVRO_API_KEY", "your-api-key"}};
  c.Services.emplace();
  c.Listeners.emplace();
  return c;
}

std::string SandboxAlias(const sdk::SimConfigDataset& config) {
  const std::string& name = config.Metadata.Name;
  // `||` binds tighter than `?:`. So "" and "Tavro Simulator" both give "sandbox", while "Weather"
  // stays "Weather".
  return name.empty() || name == "Tavro Simulator" ? "sandbox" : name;
}

CreatedVM CreateVM(const sdk::TavroClient& client, const VMLaunchSpec& spec, const LineSink& progress,
                   const std::function<void(const std::string&)>& payload, std::atomic<bool>* answered,
                   std::chrono::milliseconds provisioningTimeout) {
  CreatedVM out;
  // The save runs before anything is sent, so its warning comes ahead of the configuration block.
  if (spec.save) {
    if (auto warning = SaveConfig(*spec.save)) Report(progress, std::move(*warning));
  }
  Report(progress, "=== CREATE SANDBOX CONFIG ===");
  Report(progress, fmt::format("Dataset: {}", spec.dataset));
  if (spec.artifactID) Report(progress, fmt::format("Artifact ID: {}", *spec.artifactID));
  Report(progress, ConfigLine(spec.config));
  Report(progress, "=============================");
  Report(progress, "Creating VM via API...");

  // A default context, so nothing outside this function cancels Create or the provisioning follow.
  const base::Context ctx;
  const std::string alias = SandboxAlias(spec.config);
  {
    // The flag is set when this block closes: after the record has been saved, or at once when
    // Create fails.
    AnsweredFlag flag{answered};
    auto created = client.Sandbox.Create(ctx, spec.config, spec.dataset, alias, spec.artifactID, spec.service,
                                         kSandboxTimeoutSeconds, payload);
    // With no sandbox, out.sandbox stays empty and out.record default. Callers use that to tell
    // "no VM" from "VM but failed".
    if (!created) {
      out.err = created.error();
      return out;
    }
    out.sandbox = std::move(*created);
    // Recorded before anything else can fail or the user can leave: from here on the
    // VM costs money until it is deleted, and the record is how it is found again.
    const std::string projectDir = spec.projectDir.empty() ? base::CurrentDir().value_or("") : spec.projectDir;
    // The project falls back to the working directory, or to an empty string when that cannot be
    // read.
    out.record = NewVMRecord(*out.sandbox, alias, spec.dataset, spec.service, projectDir, spec.artifactID,
                             spec.version);
    // A failed save only warns: the VM exists anyway, and stopping here would leave it unfollowed
    // as well as unrecorded.
    if (auto saved = SaveVMRecord(out.record); !saved) {
      LogDebug("Failed to record VM {}: {}", out.sandbox->PublicId, saved.error());
      Report(progress, fmt::format("⚠️  {}", saved.error()));
    }
  }
  const sdk::Sandbox& sandbox = *out.sandbox;
  Report(progress, fmt::format("VM created (ID: {})", sandbox.PublicId));
  Report(progress, "Monitoring VM provisioning...");
  Report(progress, fmt::format("[DEBUG] Monitoring correlation ID: {}", sandbox.CorrelationId));
  // Each provisioning event becomes a progress line, for at most provisioningTimeout (20 minutes
  // by default).
  auto provisioned = client.Sandbox.MonitorOperationWithEvents(ctx, sandbox.CorrelationId, provisioningTimeout,
                                                               [&](std::string line) { Report(progress, line); });
  if (!provisioned) {
    // The sandbox and record stay set, so LaunchVMToReady knows there is a VM to delete.
    out.err = base::Wrapf(provisioned.error(), "VM provisioning failed: {}", provisioned.error());
  }
  return out;
}

SetUpVM SetUpVMForDataset(const sdk::TavroClient& client, VMRecord record, const sdk::SimConfigDataset& config,
                          const std::string& dataset, const LineSink& progress,
                          std::chrono::milliseconds followTimeout) {
  Report(progress, "Setting up sandbox environment...");
  Report(progress, "Generating SSH key pair...");
  // The port is random within 2200-2299, and the login user is "tavro".
  auto ssh = SetupSSHConfig(client.GetBaseURL(), RandomLocalPort(), record.PublicID, "tavro");
  // The record is returned with every error, so the caller can still close the VM it describes.
  if (!ssh) return {std::move(record), base::Wrapf(ssh.error(), "failed to setup SSH: {}", ssh.error())};
  // Recorded before the setup call, so the SSH files are tracked even if that call fails.
  RecordSSH(record, *ssh, "tavro", progress);

  Report(progress, "Calling setup-sandbox API...");
  const base::Context ctx;
  auto operation = client.Sandbox.SetupSandboxOperation(ctx, record.PublicID, config, dataset, ssh->public_key);
  if (!operation) return {std::move(record), operation.error()};

  Report(progress, "Monitoring sandbox setup...");
  // Only a non-empty operation ID is followed; with none, the setup counts as accepted.
  if (*operation && !(*operation)->empty()) {
    // Only an outcome the setup itself reports decides; a stream that cannot be
    // followed leaves the setup as the platform accepted it.
    if (auto followed = client.Sandbox.MonitorOperationWithEvents(ctx, **operation, followTimeout,
                                                                  [&](std::string line) { Report(progress, line); });
        !followed) {
      // Only a failure the operation itself reports ends the setup. A timeout or a broken stream
      // becomes a warning, and the function goes on to succeed.
      if (sdk::IsOperationFailure(followed.error())) return {std::move(record), followed.error()};
      Report(progress, fmt::format("⚠️  Sandbox setup not confirmed: {}", followed.error()));
    }
  }
  Report(progress, fmt::format("SSH configured: ssh -F {} {}", ssh->config_path, ssh->host));
  return {std::move(record), std::nullopt};
}

SetUpVM SetUpVMForArtifact(const sdk::TavroClient& client, VMRecord record, const LineSink& progress) {
  Report(progress, "Configuring SSH access...");
  // Same SSH setup as for a dataset, but the user is "root".
  auto ssh = SetupSSHConfig(client.GetBaseURL(), RandomLocalPort(), record.PublicID, "root");
  if (!ssh) return {std::move(record), base::Wrapf(ssh.error(), "SSH config setup failed: {}", ssh.error())};
  RecordSSH(record, *ssh, "root", progress);
  Report(progress, fmt::format("SSH configured: ssh -F {} {}", ssh->config_path, ssh->host));
  Report(progress, "Setting up root SSH access...");
  if (auto root = client.Sandbox.SetupRootPassword({}, record.PublicID, ssh->public_key); root) {
    Report(progress, "Root SSH access configured");
  } else {
    const std::string& why = root.error().Message();
    // The error's message text decides. "403" or "authorized organizations" means missing rights
    // and only warns; any other error fails the setup.
    if (why.find("403") == std::string::npos && why.find("authorized organizations") == std::string::npos) {
      return {std::move(record), base::Wrapf(root.error(), "root SSH setup failed: {}", root.error())};
    }
    Report(progress, "⚠️  Root SSH setup not available (requires authorized organization)");
  }
  Report(progress, "✓ VM ready!");
  return {std::move(record), std::nullopt};
}

std::optional<std::string> MarkVMReady(VMRecord& record, SandboxFileData data) {
  // A record without a PublicID is not saved; .sandbox.yaml is still written.
  if (!record.PublicID.empty()) {
    record.State = kVMStateReady;
    if (auto r = SaveVMRecord(record); !r) LogDebug("Failed to mark VM {} ready: {}", record.PublicID, r.error());
  }
  const std::string& dir = record.ProjectDir;
  // TavroConfigPath is set only when a tavro-config.yml directory is found; otherwise `data` keeps
  // what it had.
  if (auto found = GetTavroConfigDir(dir)) data.TavroConfigPath = base::JoinPath(*found, kTavroConfigFile);
  // Read before the write, because the write replaces the ID the file named.
  auto replaced = ReplacedRecordLine(dir, data.PublicID);
  // A failed write is only a debug line: the VM is ready either way.
  if (auto r = WriteSandboxFile(data, dir); !r) {
    LogDebug("Failed to write .sandbox.yaml: {}", r.error());
  } else {
    LogDebug("Successfully wrote .sandbox.yaml for VM: {}", data.PublicID);
  }
  return replaced;
}

base::Result<ArtifactOrigin> FindArtifact(const sdk::TavroClient& client, const std::string& artifactID,
                                          const std::optional<std::string>& version) {
  // Each simulator's versions are fetched in turn until the artifact turns up, so the cost grows
  // with the catalogue.
  auto simulators = client.Simulator.List({});
  if (!simulators) return base::FailWrapped(simulators.error(), "failed to list simulators: {}", simulators.error());
  for (const auto& simulator : *simulators) {
    auto versions = client.Simulator.GetVersions({}, simulator.Name);
    if (!versions) continue;  // a simulator without stored versions holds no artifact
    for (const auto& v : *versions) {
      if (v.ArtifactID != artifactID) continue;
      // The first matching version decides: a mismatch with the requested version is an error, not
      // a reason to keep searching.
      if (version && *version != v.Version) {
        return base::Failf("artifact {} is version {}, not {}", base::TerminalSafe(artifactID),
                           base::TerminalSafe(v.Version), base::TerminalSafe(*version));
      }
      return ArtifactOrigin{simulator, v};
    }
  }
  return base::Failf("artifact {} not found in the platform's catalogue", base::TerminalSafe(artifactID));
}

VMLaunchSpec ArtifactLaunchSpec(const ArtifactOrigin& artifact) {
  VMLaunchSpec spec;
  // Uses the blank-form defaults: 1 CPU, 512 MB of memory, 10240 MB of disk.
  spec.config = buildConfig(artifact.simulator, kDefaultCpus, kDefaultMemoryMB, kDefaultDiskMB);
  // A version with no dataset launches with "base".
  spec.dataset = artifact.version.Dataset.empty() ? "base" : artifact.version.Dataset;
  spec.artifactID = artifact.version.ArtifactID;
  spec.version = artifact.version.Version;
  return spec;
}

base::Result<VMRecord> LaunchVMToReady(const std::shared_ptr<const sdk::TavroClient>& client, const VMLaunchSpec& spec,
                                       const LineSink& progress, std::atomic<bool>* answered) {
  // A launch that fails once the VM exists gives it up: nothing would hold it alive.
  auto giveUp = [&](const VMRecord& record, const base::Error& err) -> base::Error {
    Report(progress, fmt::format("Deleting VM {} so that no VM is left running...", record.PublicID));
    // Deletion has kLaunchDeleteDeadline (10 seconds). If it fails, the original error is wrapped
    // with the deletion's error and the record stays, so the VM can be closed later.
    auto closed = CloseVM(CloseVMPlanFor(client, record, kLaunchDeleteDeadline));
    if (!closed) {
      return base::Wrapf(err, "{}; VM {} could not be deleted and stays recorded: {}", err, record.PublicID,
                         closed.error());
    }
    Report(progress, fmt::format("✓ VM {} deleted; its local files removed", record.PublicID));
    return err;
  };
  // No payload callback; `answered` is passed straight through to CreateVM.
  auto created = CreateVM(*client, spec, progress, {}, answered);
  // Without a sandbox, Create failed and there is nothing to delete. err is always set on that
  // path.
  if (!created.sandbox) return base::Fail(base::Wrapf(*created.err, "VM provisioning failed: {}", *created.err));
  // The VM exists but provisioning failed, so it is deleted.
  if (created.err) return base::Fail(giveUp(created.record, *created.err));

  // An artifact ID sends the setup down the root-access path; otherwise the dataset path runs.
  auto setup = spec.artifactID
                   ? SetUpVMForArtifact(*client, std::move(created.record), progress)
                   : SetUpVMForDataset(*client, std::move(created.record), spec.config, spec.dataset, progress);
  if (setup.err) {
    const base::Error err = base::Wrapf(*setup.err, "Sandbox setup failed: {}", *setup.err);
    (void)WriteSetupError(setup.err->Message(), setup.record.ProjectDir);
    return base::Fail(giveUp(setup.record, err));
  }
  SandboxFileData data = SandboxFileData::FromSandbox(*created.sandbox);
  data.Dataset = spec.dataset;
  data.ArtifactID = spec.artifactID;
  data.Version = spec.version;
  // The SSH fields come from setup.record, because only the setup phase filled them in.
  data.SSHHost = setup.record.SSHHost;
  data.SSHConfigPath = setup.record.SSHConfigPath;
  data.SSHPrivateKeyPath = setup.record.SSHPrivateKeyPath;
  if (auto replaced = MarkVMReady(setup.record, std::move(data))) Report(progress, *replaced);
  return setup.record;
}

base::Result<void> WriteSetupError(const std::string& errorText, const std::string& projectDir) {
  // An empty projectDir leaves a bare file name, which resolves against the working directory.
  const std::string path = projectDir.empty() ? std::string(kSetupErrorFile) : base::JoinPath(projectDir, kSetupErrorFile);
  // A fresh file in place of whatever has the name: a link planted there would otherwise
  // have the server's text written over its target.
  return base::ReplaceFileAtomic(path, fmt::format("Sandbox setup failed: {}", errorText), 0666);
}

}  // namespace tavro::cli
