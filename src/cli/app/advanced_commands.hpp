#pragma once

// The background commands of the advanced VM tools. Each takes copies of what it needs,
// runs in a task and yields one result message stamped with `origin`, the VM screen it
// was started for, so that a result never acts on another VM's screen.

#include <memory>
#include <string>

#include "cli/app/origin.hpp"
#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// proxytunnelOpenedMsg: a tunnel from a local port (the same number when free) to
// `remotePort` of the VM.
tui::Cmd openProxytunnelWithPort(std::string publicID, int remotePort,
                                 std::shared_ptr<const sdk::TavroClient> client, Origin origin);

// runFlowCompletedMsg: the flow script's output, and the error when it failed.
tui::Cmd launchRunFlow(std::string url, std::string flowPath, std::string flowName, Origin origin);

// auditUILaunchedMsg once the page's server is started and the browser asked to show it.
tui::Cmd launchAuditIgnoreUI(Origin origin);

// stateRetrievedMsg: the environment state of the VM's job group.
tui::Cmd getEnvironmentState(std::shared_ptr<const sdk::TavroClient> client, std::string jobGroupID,
                             Origin origin);

// rootPasswordSetupMsg once the platform has given root the VM's public key.
tui::Cmd setupRootPassword(std::string publicID, std::string privateKeyPath,
                           std::shared_ptr<const sdk::TavroClient> client, Origin origin);

}  // namespace tavro::cli
