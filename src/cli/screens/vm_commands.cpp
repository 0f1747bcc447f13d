/*
 * Builds the VM screen's background commands. Each function moves its arguments into a lambda
 * given to tui::Task, calls one workflow when the task runs, and turns the result into a message
 * stamped with origin, so the screen can drop answers meant for another instance. A failed
 * base::Result becomes the optional error field of that message. rememberPushedBranch is the
 * exception, returning an empty message and only logging a failure, and closeVM answers with
 * navigation to the main menu rather than a result message.
 */
#include "cli/screens/vm_commands.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/project/state_file.hpp"
#include "cli/utils/logger.hpp"
#include "cli/workflows/editor.hpp"
#include "cli/workflows/advanced_tools.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "cli/workflows/hub_repo_url.hpp"
#include "cli/workflows/registry_login.hpp"
#include "cli/workflows/worker.hpp"

namespace tavro::cli {
namespace {


// Turns a void Result into the optional error the messages carry: nullopt on success, the error
// otherwise.
std::optional<base::Error> ErrorOf(const base::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace

tui::Cmd authenticateECR(std::string sshConfigPath, std::string sshHost, Origin origin) {
  // The strings are moved into the task, so it does not depend on the screen's state when it runs.
  return tui::Task([sshConfigPath = std::move(sshConfigPath), sshHost = std::move(sshHost), origin]() -> tui::Msg {
    return ecrAuthenticatedMsg{ErrorOf(LoginRegistryOnVM(sshConfigPath, sshHost)), origin};
  });
}

tui::Cmd fetchHubRepoURL(std::shared_ptr<const sdk::TavroClient> client, std::string serviceName, Origin origin) {
  return tui::Task([client = std::move(client), serviceName = std::move(serviceName), origin]() -> tui::Msg {
    // The client is dereferenced, so callers must pass a non-null one.
    return hubRepoURLMsg{HubRepoWebURL(*client, serviceName), origin};
  });
}

tui::Cmd startService(std::shared_ptr<const sdk::TavroClient> client, std::string serviceName,
                      sdk::SimConfigDataset datasetConfig, std::string sshHost, std::string sshConfigPath,
                      std::string projectDir, Origin origin) {
  return tui::Task([client = std::move(client), serviceName = std::move(serviceName),
                    datasetConfig = std::move(datasetConfig), sshHost = std::move(sshHost),
                    sshConfigPath = std::move(sshConfigPath), projectDir = std::move(projectDir),
                    origin]() -> tui::Msg {
    auto started = RunStartService(*client, serviceName, datasetConfig, sshHost, sshConfigPath, projectDir);
    // On failure only err and origin are set; repoURL, branchName and servicesInfo keep their
    // defaults.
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
  return tui::Task([client = std::move(client), publicID = std::move(publicID), service = std::move(service),
                    dataset = std::move(dataset), datasetConfig = std::move(datasetConfig), printer = std::move(printer),
                    origin]() -> tui::Msg {
    auto response = StartTavroWorker(*client, publicID, service, dataset, datasetConfig, printer);
    // Fields are positional: the error, the platform's response, then the origin.
    if (!response) return workerStartedMsg{response.error(), std::nullopt, origin};
    return workerStartedMsg{std::nullopt, std::move(*response), origin};
  });
}

tui::Cmd followWorker(std::shared_ptr<const sdk::TavroClient> client, std::string correlationID,
                      std::chrono::milliseconds timeout, Origin origin) {
  return tui::Task([client = std::move(client), correlationID = std::move(correlationID), timeout,
                    origin]() -> tui::Msg {
    // A failed follow is reported as workerStartedMsg, the same message as a refused start, so the
    // screen treats both alike; success is a plain status line.
    if (auto done = FollowTavroWorker(*client, correlationID, timeout); !done) {
      return workerStartedMsg{done.error(), std::nullopt, origin};
    }
    return statusUpdateMsg{"✓ Worker setup complete!", origin};
  });
}

tui::Cmd openCursor(std::string sshHost, std::string sshConfigPath, std::string folder, Origin origin) {
  return tui::Task([sshHost = std::move(sshHost), sshConfigPath = std::move(sshConfigPath), folder = std::move(folder),
                    origin]() -> tui::Msg {
    auto opened = OpenEditorOnVM(sshHost, sshConfigPath, folder);
    if (!opened) return cursorOpenedMsg{opened.error(), origin};
    // Warnings from a successful open travel with the message.
    return cursorOpenedMsg{std::nullopt, origin, std::move(opened->warnings)};
  });
}

tui::Cmd rememberPushedBranch(std::string publicID, std::string branch) {
  return tui::Task([publicID = std::move(publicID), branch = std::move(branch)]() -> tui::Msg {
    // A failure to note the branch only reaches the debug log; the returned empty message carries
    // nothing.
    if (auto r = RememberPushedBranch(publicID, branch); !r) LogDebug("Failed to note the pushed branch: {}", r.error());
    return {};
  });
}

tui::Cmd saveStateFile(std::map<std::string, sdk::AnyValue> state, std::string publicID, std::string projectDir,
                       Origin origin) {
  return tui::Task([state = std::move(state), publicID = std::move(publicID), projectDir = std::move(projectDir),
                    origin]() -> tui::Msg {
    // The timestamp is taken when the task runs, not when the command is made.
    return statusLinesMsg{SaveStateFile(state, publicID, std::chrono::system_clock::now(), projectDir), origin};
  });
}

tui::Cmd useRootInSSHConfig(std::string sshConfigPath, std::string sshHost, Origin origin) {
  return tui::Task([sshConfigPath = std::move(sshConfigPath), sshHost = std::move(sshHost), origin]() -> tui::Msg {
    return statusLinesMsg{UseRootInSSHConfig(sshConfigPath, sshHost), origin};
  });
}

tui::Cmd closeVM(CloseVMPlan plan, tui::LinePrinter printer) {
  return tui::Task([plan = std::move(plan), printer = std::move(printer)]() -> tui::Msg {
    auto closed = CloseVMAndLog(plan, printer);
    // The outcome lines ride on the navigation whether or not the deletion succeeded; the result
    // of CloseVMAndLog only changes those lines.
    return NavigateMsg{ViewMainMenu, CloseOutcomeLines(plan.publicID, closed)};
  });
}

}  // namespace tavro::cli
