/*
 * Builds the background tasks that create a sandbox VM and follow its provisioning, set up SSH
 * access to it, delete a launched VM, and write a setup failure to a file. Each task runs as a
 * tui::Task, reports progress as lines on a status channel, and ends with one message that carries
 * the caller's origin, so only the screen instance that started it acts on the result.
 * createSandbox closes its channel only when the create request fails. The two setup tasks close
 * theirs through SetupFailed or SetupReady on every path.
 */
#include "cli/app/provisioning.hpp"

#include <fmt/format.h>

#include <random>

#include "base/context.hpp"
#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/ssh_setup.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/services/payload_copy.hpp"

namespace tavro::cli {
namespace {

// Local ports of the SSH configuration are drawn from 2200-2299.
constexpr int kFirstLocalPort = 2200;
// The offsets 0 to 99 are drawn, so the ports run from 2200 to 2299 inclusive.
constexpr int kLocalPorts = 100;

// Each thread seeds its own generator, so tasks on different threads never share one. An offset of
// 37, for example, gives port 2237.
int RandomLocalPort() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return kFirstLocalPort + std::uniform_int_distribution<int>(0, kLocalPorts - 1)(gen);
}

// The configuration as the "Config:" status line shows it: indented JSON with every
// database password masked (the request keeps the real ones).
std::string ConfigLine(const sdk::SimConfigDataset& config) {
  // Only this displayed copy is masked: launch.config goes to Create unchanged.
  const auto masked = sdk::MaskDBPasswords(sdk::EncodeJSONValue(config));
  // Text that is not UTF-8 is replaced, so the indented form can always be made.
  return "Config:\n" + masked.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The "⚠️" line a save gives, or none when the dataset went into the file.
std::optional<std::string> SaveConfig(const ConfigSave& save) {
  // Both outcomes only warn. Neither a failed save nor a dataset that is already present stops the
  // launch.
  auto saved = SaveDatasetToTavroConfig(save.dataset, save.config, save.service);
  if (!saved) return fmt::format("⚠️  tavro-config.yml not saved: {}", saved.error());
  if (saved->already_there) return fmt::format("⚠️  dataset '{}' already in tavro-config.yml, not saved", save.dataset);
  return std::nullopt;
}

// The channel is closed before the result is returned, so no status line follows it. On failure,
// the target, host and both paths are all empty strings.
sandboxSetupCompleteMsg SetupFailed(StatusChannel& statusChan, base::Error err, Origin origin) {
  statusChan.Close();
  return sandboxSetupCompleteMsg{"", "", "", "", std::move(err), origin};
}

// The target is "root@" followed by the VM's public ID, alongside the host and the config and key
// paths that SetupSSHConfig produced.
sandboxSetupCompleteMsg SetupReady(StatusChannel& statusChan, const sdk::Sandbox& sandbox, const SSHSetup& ssh,
                                   Origin origin) {
  statusChan.Close();
  return sandboxSetupCompleteMsg{fmt::format("root@{}", sandbox.PublicId), ssh.host, ssh.config_path,
                                 ssh.private_key_path, std::nullopt, origin};
}

}  // namespace

// An empty name or "Tavro Simulator" gives "sandbox". Any other name, such as "lidar-run", is used
// as it stands.
std::string SandboxAlias(const sdk::SimConfigDataset& config) {
  const std::string& name = config.Metadata.Name;
  return name.empty() || name == "Tavro Simulator" ? "sandbox" : name;
}

tui::Cmd createSandbox(SandboxLaunch launch, StatusChannelPtr statusChan, std::optional<ConfigSave> save,
                       std::chrono::milliseconds provisioning_timeout) {
  return tui::Task([launch = std::move(launch), statusChan = std::move(statusChan), save = std::move(save),
                    provisioning_timeout]() -> tui::Msg {
    StatusChannel& out = *statusChan;
    // The save runs before anything is sent to the API, and its warning becomes the first status
    // line.
    if (save) {
      if (auto warning = SaveConfig(*save)) out.Send(std::move(*warning));
    }
    out.Send("=== CREATE SANDBOX CONFIG ===");
    out.Send(fmt::format("Dataset: {}", launch.dataset));
    if (launch.artifactID) out.Send(fmt::format("Artifact ID: {}", *launch.artifactID));
    out.Send(ConfigLine(launch.config));
    out.Send("=============================");
    out.Send("Creating VM via API...");

    const base::Context ctx;
    sdk::SandboxService::PayloadObserver observer;
    // Without a printer the observer stays empty. With one, each payload copy is printed above the
    // frame while Create runs.
    if (launch.printer) observer = [&launch](const std::string& copy) { launch.printer(copy); };
    auto sandbox = launch.client->Sandbox.Create(ctx, launch.config, launch.dataset, SandboxAlias(launch.config),
                                                 launch.artifactID, launch.service, kSandboxTimeoutSeconds, observer);
    // No VM exists here, so the message carries an empty Sandbox and the channel is closed.
    if (!sandbox) {
      out.Close();
      return sandboxCreatedMsg{{}, sandbox.error(), launch.origin};
    }
    out.Send(fmt::format("VM created (ID: {})", sandbox->PublicId));
    out.Send("Monitoring VM provisioning...");
    out.Send(fmt::format("[DEBUG] Monitoring correlation ID: {}", sandbox->CorrelationId));
    // The queue stays open: the screen drops it when the setup phase begins.
    if (auto provisioned =
            launch.client->Sandbox.MonitorOperationWithEvents(ctx, sandbox->CorrelationId, provisioning_timeout, out);
        !provisioned) {
      // The VM was created even though provisioning failed, so the message carries it together
      // with the error.
      return sandboxCreatedMsg{*sandbox, base::Wrapf(provisioned.error(), "VM provisioning failed: {}", provisioned.error()),
                               launch.origin};
    }
    return sandboxCreatedMsg{*sandbox, std::nullopt, launch.origin};
  });
}

tui::Cmd setupSandboxFromConfig(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox,
                                sdk::SimConfigDataset config, std::string dataset, StatusChannelPtr statusChan,
                                Origin origin, std::chrono::milliseconds follow_timeout) {
  return tui::Task([client = std::move(client), sandbox = std::move(sandbox), config = std::move(config),
                    dataset = std::move(dataset), statusChan = std::move(statusChan), origin,
                    follow_timeout]() -> tui::Msg {
    StatusChannel& out = *statusChan;
    out.Send("Setting up sandbox environment...");
    out.Send("Generating SSH key pair...");
    // The SSH user is "tavro" here, whereas the artifact path configures "root". The local port is
    // drawn fresh on each call.
    auto ssh = SetupSSHConfig(client->GetBaseURL(), RandomLocalPort(), sandbox.PublicId, "tavro");
    if (!ssh) return SetupFailed(out, base::Wrapf(ssh.error(), "failed to setup SSH: {}", ssh.error()), origin);

    out.Send("Calling setup-sandbox API...");
    const base::Context ctx;
    auto operation = client->Sandbox.SetupSandboxOperation(ctx, sandbox.PublicId, config, dataset, ssh->public_key);
    if (!operation) return SetupFailed(out, operation.error(), origin);

    out.Send("Monitoring sandbox setup...");
    // The operation ID is followed only when one is returned and it is non-empty. Otherwise setup
    // counts as accepted without any monitoring.
    if (*operation && !(*operation)->empty()) {
      // Only an outcome the setup itself reports decides; a stream that cannot be
      // followed leaves the setup as the platform accepted it.
      if (auto followed = client->Sandbox.MonitorOperationWithEvents(ctx, **operation, follow_timeout, out);
          !followed) {
        // Only a failure that the operation itself reports ends the setup. Any other follow error
        // becomes a warning, and SSH is still reported as ready.
        if (sdk::IsOperationFailure(followed.error())) return SetupFailed(out, followed.error(), origin);
        out.Send(fmt::format("⚠️  Sandbox setup not confirmed: {}", followed.error()));
      }
    }
    out.Send(fmt::format("SSH configured: ssh -F {} {}", ssh->config_path, ssh->host));
    return SetupReady(out, sandbox, *ssh, origin);
  });
}

tui::Cmd setupSSHForArtifact(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox,
                             StatusChannelPtr statusChan, Origin origin) {
  return tui::Task([client = std::move(client), sandbox = std::move(sandbox), statusChan = std::move(statusChan),
                    origin]() -> tui::Msg {
    StatusChannel& out = *statusChan;
    out.Send("Configuring SSH access...");
    auto ssh = SetupSSHConfig(client->GetBaseURL(), RandomLocalPort(), sandbox.PublicId, "root");
    if (!ssh) return SetupFailed(out, base::Wrapf(ssh.error(), "SSH config setup failed: {}", ssh.error()), origin);
    out.Send(fmt::format("SSH configured: ssh -F {} {}", ssh->config_path, ssh->host));
    out.Send("Setting up root SSH access...");
    if (auto root = client->Sandbox.SetupRootPassword({}, sandbox.PublicId, ssh->public_key); root) {
      out.Send("Root SSH access configured");
    } else {
      const std::string& why = root.error().Message();
      // A 403, or a message that mentions authorized organizations, means root access is
      // unavailable rather than broken. The task warns and still ends ready.
      if (why.find("403") == std::string::npos && why.find("authorized organizations") == std::string::npos) {
        return SetupFailed(out, base::Wrapf(root.error(), "root SSH setup failed: {}", root.error()), origin);
      }
      out.Send("⚠️  Root SSH setup not available (requires authorized organization)");
    }
    out.Send("✓ VM ready!");
    return SetupReady(out, sandbox, *ssh, origin);
  });
}

tui::Cmd deleteLaunchedVM(std::shared_ptr<const sdk::TavroClient> client, std::string publicID, Origin origin) {
  return tui::Task([client = std::move(client), publicID = std::move(publicID), origin]() -> tui::Msg {
    // The delete is bounded by kLaunchDeleteDeadline. The message names the VM whether the delete
    // worked or not.
    auto deleted = client->Sandbox.DeleteVM(base::Context::WithTimeout({}, kLaunchDeleteDeadline), publicID);
    std::optional<base::Error> err;
    if (!deleted) err = deleted.error();
    return launchVMDeletedMsg{publicID, std::move(err), origin};
  });
}

tui::Cmd writeSetupError(std::string error_text) {
  return tui::Task([error_text = std::move(error_text)]() -> tui::Msg {
    // A fresh file in place of whatever has the name: a link planted there would
    // otherwise have the server's text written over its target.
    auto written = base::ReplaceFileAtomic(kSetupErrorFile, fmt::format("Sandbox setup failed: {}", error_text), 0666);
    // Success yields an empty message. A failed write is printed above the frame instead.
    if (written) return {};
    return tui::PrintAboveMsg{fmt::format("Error creating error file: {}", written.error())};
  });
}

}  // namespace tavro::cli
