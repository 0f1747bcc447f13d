/*
 * Builds the task commands behind snapshots and checkpoints: each lambda takes its inputs by move,
 * does its blocking work off the event loop and turns the outcome into one result message carrying
 * the caller's origin. The two snapshot entry points differ only in whether enteredConfig is
 * cleared or filled before both go through snapshotCommand. TakeSnapshot therefore learns which
 * settings to use from the inputs alone.
 */
#include "cli/app/snapshot_commands.hpp"

#include <fmt/format.h>

#include "cli/workflows/project_checks.hpp"
#include "cli/utils/db_config.hpp"
#include "cli/utils/logger.hpp"

namespace tavro::cli {

// Only whether a database configuration exists matters here. The whole selection moves into the
// message, so the handler can start the snapshot or open the settings form without reading
// anything again.
tui::Cmd resolveSnapshotSettings(datasetSelectedMsg selection, Origin origin) {
  // mutable lets the captured selection be moved into the message; without it the capture is const
  // and std::move would copy.
  return tui::Task([selection = std::move(selection), origin]() mutable -> tui::Msg {
    const std::string& service = selection.params.service;
    LogDebug("Dataset selected: {} for service: {}", selection.datasetName, service);
    const bool found = GetDBConfigForDataset(service, selection.datasetName, selection.params.projectDir).found;
    if (!found) LogDebug("No DB config for service {}, navigating to DB entry", service);
    return snapshotSettingsMsg{std::move(selection), found, origin};
  });
}

tui::Cmd loadCheckpointService(tui::LinePrinter printer, Origin origin, std::string projectDir) {
  return tui::Task([printer = std::move(printer), origin, projectDir = std::move(projectDir)]() -> tui::Msg {
    auto service = ProjectServiceName(projectDir, printer);
    // An empty service name marks the failure. The error line and the step travel with it, so the
    // screen can show the line and, when a step is named, a next-step hint.
    if (!service) return checkpointServiceMsg{"", service.error().line, origin, service.error().step};
    return checkpointServiceMsg{*service, "", origin};
  });
}

namespace {

tui::Cmd snapshotCommand(std::shared_ptr<const sdk::TavroClient> client, SnapshotInputs inputs,
                         SnapshotDeadlines deadlines, tui::LinePrinter printer, Origin origin) {
  return tui::Task([client = std::move(client), inputs = std::move(inputs), deadlines, printer = std::move(printer),
                    origin]() -> tui::Msg {
    // A set enteredConfig means the user typed the settings rather than relying on the cleanup's
    // own lookup.
    if (inputs.enteredConfig) LogDebug("DB config entered for service: {}", inputs.service);
    auto out = TakeSnapshot(*client, inputs, deadlines, printer);
    return snapshotCreatedMsg{std::move(out.err), std::move(out.response), std::move(out.debugInfo), origin};
  });
}

}  // namespace

tui::Cmd createSnapshotWithCleanup(std::shared_ptr<const sdk::TavroClient> client, SnapshotInputs inputs,
                                   SnapshotDeadlines deadlines, tui::LinePrinter printer, Origin origin) {
  // Clearing any settings a caller left in the inputs makes this path always use the cleanup's
  // lookup.
  inputs.enteredConfig.reset();
  return snapshotCommand(std::move(client), std::move(inputs), deadlines, std::move(printer), origin);
}

tui::Cmd createSnapshotWithConfig(std::shared_ptr<const sdk::TavroClient> client, SnapshotInputs inputs,
                                  DBConfig config, SnapshotDeadlines deadlines, tui::LinePrinter printer,
                                  Origin origin) {
  inputs.enteredConfig = std::move(config);
  return snapshotCommand(std::move(client), std::move(inputs), deadlines, std::move(printer), origin);
}

tui::Cmd createCheckpoint(std::shared_ptr<const sdk::TavroClient> client, CheckpointInputs inputs,
                          std::chrono::milliseconds deadline, tui::LinePrinter printer, Origin origin) {
  return tui::Task([client = std::move(client), inputs = std::move(inputs), deadline, printer = std::move(printer),
                    origin]() -> tui::Msg {
    auto created = TakeCheckpoint(*client, inputs, deadline, printer);
    // Failure carries the error and an empty result, while success carries no error, so the
    // receiver can branch on the first field.
    if (!created) return checkpointCreatedMsg{created.error(), {}, origin};
    return checkpointCreatedMsg{std::nullopt, std::move(*created), origin};
  });
}

}  // namespace tavro::cli
