/*
 * Turns each advanced VM workflow into a background task. Each lambda captures its own copies of
 * strings and the client pointer, runs the blocking workflow call and turns its Result into one
 * message: the error with empty or zero fields on failure, the value on success. Every message
 * carries the `origin` the command was built with, so the receiving screen can tell whether the
 * result is still its own.
 */
#include "cli/app/advanced_commands.hpp"

#include "cli/app/messages.hpp"
#include "cli/workflows/advanced_tools.hpp"

namespace tavro::cli {

tui::Cmd openProxytunnelWithPort(std::string publicID, int remotePort,
                                 std::shared_ptr<const sdk::TavroClient> client, Origin origin) {
  return tui::Task([publicID = std::move(publicID), remotePort, client = std::move(client), origin]() -> tui::Msg {
    auto tunnel = OpenProxytunnelWithPort(client->GetBaseURL(), publicID, remotePort);
    // On failure the message has local port 0 and a null process; the remote port is echoed back
    // so the screen can name it.
    if (!tunnel) return proxytunnelOpenedMsg{0, remotePort, nullptr, tunnel.error(), origin};
    return proxytunnelOpenedMsg{tunnel->localPort, tunnel->remotePort, tunnel->process, std::nullopt, origin};
  });
}

tui::Cmd launchRunFlow(std::string url, std::string flowPath, std::string flowName, Origin origin) {
  return tui::Task([url = std::move(url), flowPath = std::move(flowPath), flowName = std::move(flowName),
                    origin]() -> tui::Msg {
    auto dir = ExecutableDir();
    // A missing executable directory ends the task before the flow runs, with an empty output.
    if (!dir) return runFlowCompletedMsg{dir.error(), "", origin};
    FlowRun run = RunFlow(*dir, url, flowPath, flowName);
    // The output is passed along together with any error, so a failed run still shows what the
    // script printed.
    return runFlowCompletedMsg{std::move(run.err), std::move(run.output), origin};
  });
}

tui::Cmd launchAuditIgnoreUI(Origin origin) {
  return tui::Task([origin]() -> tui::Msg {
    auto dir = ExecutableDir();
    if (!dir) return auditUILaunchedMsg{dir.error(), origin};
    auto launched = LaunchAuditIgnoreUI(*dir);
    if (!launched) return auditUILaunchedMsg{launched.error(), origin};
    return auditUILaunchedMsg{std::nullopt, origin};
  });
}

tui::Cmd getEnvironmentState(std::shared_ptr<const sdk::TavroClient> client, std::string jobGroupID,
                             Origin origin) {
  return tui::Task([client = std::move(client), jobGroupID = std::move(jobGroupID), origin]() -> tui::Msg {
    auto state = GetEnvironmentState(*client, jobGroupID);
    // On failure the state map is left empty and only the error is meaningful.
    if (!state) return stateRetrievedMsg{{}, state.error(), origin};
    return stateRetrievedMsg{std::move(*state), std::nullopt, origin};
  });
}

tui::Cmd setupRootPassword(std::string publicID, std::string privateKeyPath,
                           std::shared_ptr<const sdk::TavroClient> client, Origin origin) {
  return tui::Task([publicID = std::move(publicID), privateKeyPath = std::move(privateKeyPath),
                    client = std::move(client), origin]() -> tui::Msg {
    auto done = SetupRootSSH(*client, publicID, privateKeyPath);
    if (!done) return rootPasswordSetupMsg{done.error(), origin};
    return rootPasswordSetupMsg{std::nullopt, origin};
  });
}

}  // namespace tavro::cli
