#include "cli/screens/vm_commands.hpp"

#include <fmt/format.h>

#include "cli/app/messages.hpp"
#include "cli/project/state_file.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/workflows/editor.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "cli/workflows/registry_login.hpp"
#include "sdk/services/hub_lookup.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {
namespace {

constexpr const char* kErrorLog = "tavro_error.log";
constexpr int32_t kWorkerTimeoutSeconds = 600;

std::optional<base::Error> ErrorOf(const base::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace

void logErrorOrPrint(const tui::LinePrinter& printer, const std::string& message) {
  if (auto logged = logErrorToFile(kErrorLog, message); !logged && printer) {
    printer(fmt::format("Failed to write error log: {}", logged.error()));
  }
}

tui::Cmd authenticateECR(std::string sshConfigPath, std::string sshHost, Origin origin) {
  return tui::Task([sshConfigPath = std::move(sshConfigPath), sshHost = std::move(sshHost), origin]() -> tui::Msg {
    return ecrAuthenticatedMsg{ErrorOf(LoginRegistryOnVM(sshConfigPath, sshHost)), origin};
  });
}

tui::Cmd fetchHubRepoURL(std::shared_ptr<const sdk::TavroClient> client, std::string serviceName, Origin origin) {
  return tui::Task([client = std::move(client), serviceName = std::move(serviceName), origin]() -> tui::Msg {
    // Any failure only leaves the address out: the panel simply has no "Hub Repo:" line.
    auto simulators = client->Gitea.ListSimulators({});
    if (!simulators) return hubRepoURLMsg{"", origin};
    const auto simulator = sdk::FindHubSimulator(*simulators, serviceName);
    if (!simulator || !simulator->HasRepo) return hubRepoURLMsg{"", origin};
    auto repo = client->Gitea.GetSimulatorRepository({}, simulator->ID);
    if (!repo) return hubRepoURLMsg{"", origin};
    std::string url = repo->CloneURL;
    if (url.ends_with(".git")) url.resize(url.size() - 4);
    return hubRepoURLMsg{std::move(url), origin};
  });
}

tui::Cmd startService(std::shared_ptr<const sdk::TavroClient> client, std::string serviceName,
                      sdk::SimConfigDataset datasetConfig, std::string sshHost, std::string sshConfigPath,
                      Origin origin) {
  return tui::Task([client = std::move(client), serviceName = std::move(serviceName),
                    datasetConfig = std::move(datasetConfig), sshHost = std::move(sshHost),
                    sshConfigPath = std::move(sshConfigPath), origin]() -> tui::Msg {
    auto started = RunStartService(*client, serviceName, datasetConfig, sshHost, sshConfigPath);
    if (!started) return serviceStartedMsg{.err = started.error(), .origin = origin};
    return serviceStartedMsg{.err = std::nullopt,
                             .repoURL = std::move(started->repoURL),
                             .branchName = std::move(started->branchName),
                             .servicesInfo = std::move(started->servicesInfo),
                             .origin = origin};
  });
}

tui::Cmd startWorker(std::shared_ptr<const sdk::TavroClient> client, std::string publicID, std::string service,
                     std::string dataset, sdk::SimConfigDataset datasetConfig, tui::LinePrinter printer,
                     Origin origin) {
  sdk::StartWorkerRequest req;
  req.Service = std::move(service);
  req.Dataset = std::move(dataset);
  req.TavroDatasetConfig = std::move(datasetConfig);
  req.Timeout = kWorkerTimeoutSeconds;
  return tui::Task([client = std::move(client), publicID = std::move(publicID), req = std::move(req),
                    printer = std::move(printer), origin]() -> tui::Msg {
    auto response = client->Sandbox.StartWorker({}, publicID, req);
    if (!response) {
      logErrorOrPrint(printer, fmt::format("API: StartWorker failed for {}: {}", publicID, response.error()));
      return workerStartedMsg{response.error(), std::nullopt, origin};
    }
    return workerStartedMsg{std::nullopt, std::move(*response), origin};
  });
}

tui::Cmd followWorker(std::shared_ptr<const sdk::TavroClient> client, std::string correlationID,
                      std::chrono::milliseconds timeout, Origin origin) {
  return tui::Task([client = std::move(client), correlationID = std::move(correlationID), timeout,
                    origin]() -> tui::Msg {
    if (auto done = client->Sandbox.MonitorOperation({}, correlationID, timeout); !done) {
      return workerStartedMsg{base::Wrapf(done.error(), "worker setup failed: {}", done.error()), std::nullopt, origin};
    }
    return statusUpdateMsg{"✓ Worker setup complete!", origin};
  });
}

tui::Cmd openCursor(std::string sshHost, std::string sshConfigPath, std::string folder, Origin origin) {
  return tui::Task([sshHost = std::move(sshHost), sshConfigPath = std::move(sshConfigPath), folder = std::move(folder),
                    origin]() -> tui::Msg {
    auto opened = OpenEditorOnVM(sshHost, sshConfigPath, folder);
    if (!opened) return cursorOpenedMsg{opened.error(), origin};
    return cursorOpenedMsg{std::nullopt, origin, std::move(opened->warnings)};
  });
}

tui::Cmd saveStateFile(std::map<std::string, sdk::AnyValue> state, std::string publicID, Origin origin) {
  return tui::Task([state = std::move(state), publicID = std::move(publicID), origin]() -> tui::Msg {
    return statusLinesMsg{SaveStateFile(state, publicID, std::chrono::system_clock::now()), origin};
  });
}

tui::Cmd useRootInSSHConfig(std::string sshConfigPath, std::string sshHost, Origin origin) {
  return tui::Task([sshConfigPath = std::move(sshConfigPath), sshHost = std::move(sshHost), origin]() -> tui::Msg {
    if (auto r = UpdateSSHConfigFileUser(sshConfigPath, sshHost, "root"); !r) {
      return statusLinesMsg{{fmt::format("❌ Failed to update SSH config user: {}", r.error())}, origin};
    }
    if (auto r = UpdateSSHConfigFilePassword(sshConfigPath, sshHost, sdk::settings::VMRootPassword()); !r) {
      return statusLinesMsg{{fmt::format("❌ Failed to update SSH config password: {}", r.error())}, origin};
    }
    return statusLinesMsg{{"✓ Root SSH password configured!"}, origin};
  });
}

tui::Cmd closeVM(CloseVMPlan plan, tui::LinePrinter printer) {
  return tui::Task([plan = std::move(plan), printer = std::move(printer)]() -> tui::Msg {
    if (auto closed = CloseVM(plan); !closed) {
      logErrorOrPrint(printer, fmt::format("API: DeleteVM failed for {}: {}", plan.publicID, closed.error()));
      if (printer) {
        printer(fmt::format("⚠️  VM {} could not be deleted and may still be running: {} "
                            "(.sandbox.yaml keeps its record)",
                            plan.publicID, closed.error()));
      }
    }
    return NavigateMsg{ViewMainMenu};
  });
}

}  // namespace tavro::cli
