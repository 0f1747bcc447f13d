#include "cli/app/provisioning.hpp"

#include <fmt/format.h>

#include "base/context.hpp"
#include "cli/app/messages.hpp"
#include "cli/workflows/close_vm.hpp"

namespace tavro::cli {
namespace {

// Progress lines into the phase's queue. A screen that stopped draining it must not hold
// the phase past its own limit.
LineSink QueueSink(StatusChannel& queue, const base::Context& phase) {
  return [&queue, &phase](std::string line) { (void)queue.SendUntil(std::move(line), phase); };
}

sandboxSetupCompleteMsg SetupDone(StatusChannel& queue, SetUpVM setup, Origin origin) {
  queue.Close();
  const VMRecord& r = setup.record;
  const std::string url = setup.err ? "" : fmt::format("root@{}", r.PublicID);
  return sandboxSetupCompleteMsg{url, r.SSHHost, r.SSHConfigPath, r.SSHPrivateKeyPath, std::move(setup.err), origin, r};
}

}  // namespace

tui::Cmd createSandbox(SandboxLaunch launch, StatusChannelPtr statusChan, std::optional<ConfigSave> save,
                       std::chrono::milliseconds provisioning_timeout) {
  return tui::Task([launch = std::move(launch), statusChan = std::move(statusChan), save = std::move(save),
                    provisioning_timeout]() -> tui::Msg {
    const VMLaunchSpec spec{launch.config,  launch.dataset,    launch.artifactID, launch.version,
                            launch.service, launch.projectDir, save};
    const auto phase = base::Context::WithTimeout({}, provisioning_timeout);
    std::function<void(const std::string&)> payload;
    if (launch.printer) payload = [&launch](const std::string& copy) { launch.printer(copy); };
    auto created = CreateVM(*launch.client, spec, QueueSink(*statusChan, phase), payload, launch.answered.get(),
                            provisioning_timeout);
    if (!created.sandbox) {
      statusChan->Close();
      return sandboxCreatedMsg{{}, std::move(created.err), launch.origin};
    }
    // The queue stays open: the screen drops it when the setup phase begins.
    return sandboxCreatedMsg{*created.sandbox, std::move(created.err), launch.origin, std::move(created.record)};
  });
}

tui::Cmd setupSandboxFromConfig(std::shared_ptr<const sdk::TavroClient> client, VMRecord record,
                                sdk::SimConfigDataset config, std::string dataset, StatusChannelPtr statusChan,
                                Origin origin, std::chrono::milliseconds follow_timeout) {
  return tui::Task([client = std::move(client), record = std::move(record), config = std::move(config),
                    dataset = std::move(dataset), statusChan = std::move(statusChan), origin,
                    follow_timeout]() mutable -> tui::Msg {
    const auto phase = base::Context::WithTimeout({}, follow_timeout + std::chrono::minutes(1));
    auto setup = SetUpVMForDataset(*client, std::move(record), config, dataset, QueueSink(*statusChan, phase),
                                   follow_timeout);
    return SetupDone(*statusChan, std::move(setup), origin);
  });
}

tui::Cmd setupSSHForArtifact(std::shared_ptr<const sdk::TavroClient> client, VMRecord record,
                             StatusChannelPtr statusChan, Origin origin) {
  return tui::Task([client = std::move(client), record = std::move(record), statusChan = std::move(statusChan),
                    origin]() mutable -> tui::Msg {
    const auto phase = base::Context::WithTimeout({}, std::chrono::minutes(5));
    auto setup = SetUpVMForArtifact(*client, std::move(record), QueueSink(*statusChan, phase));
    return SetupDone(*statusChan, std::move(setup), origin);
  });
}

tui::Cmd deleteLaunchedVM(std::shared_ptr<const sdk::TavroClient> client, VMRecord record, Origin origin) {
  return tui::Task([client = std::move(client), record = std::move(record), origin]() -> tui::Msg {
    auto closed = CloseVM(CloseVMPlanFor(client, record, kLaunchDeleteDeadline));
    std::optional<base::Error> err;
    if (!closed) err = closed.error();
    return launchVMDeletedMsg{record.PublicID, std::move(err), origin};
  });
}

tui::Cmd writeSetupError(std::string error_text) {
  return tui::Task([error_text = std::move(error_text)]() -> tui::Msg {
    if (auto written = WriteSetupError(error_text); !written) {
      return tui::PrintAboveMsg{fmt::format("Error creating error file: {}", written.error())};
    }
    return {};
  });
}

}  // namespace tavro::cli
