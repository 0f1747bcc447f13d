#pragma once

// The commands of snapshots and checkpoints. Each takes copies of what it needs when it
// is made, runs in a task and yields one message stamped with `origin`: the VM screen
// the work is for, so that a result cannot act on a newer VM screen.

#include <chrono>
#include <memory>

#include "cli/app/messages.hpp"
#include "cli/workflows/snapshot.hpp"
#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// Looks up the database settings for the chosen dataset (as the cleanup will) and
// yields snapshotSettingsMsg.
tui::Cmd resolveSnapshotSettings(datasetSelectedMsg selection, Origin origin);

// Reads the service from tavro-config.yml and yields checkpointServiceMsg; a file that
// cannot be read, or names no service, is written to tavro_error.log (or, when that
// fails, above the frame).
tui::Cmd loadCheckpointService(tui::LinePrinter printer, Origin origin, std::string projectDir = "");

// The snapshot with the cleanup's own settings; yields snapshotCreatedMsg.
tui::Cmd createSnapshotWithCleanup(std::shared_ptr<const sdk::TavroClient> client, SnapshotInputs inputs,
                                   SnapshotDeadlines deadlines, tui::LinePrinter printer, Origin origin);

// The snapshot with settings the user has just entered; yields snapshotCreatedMsg.
tui::Cmd createSnapshotWithConfig(std::shared_ptr<const sdk::TavroClient> client, SnapshotInputs inputs,
                                  DBConfig config, SnapshotDeadlines deadlines, tui::LinePrinter printer,
                                  Origin origin);

// The checkpoint; yields checkpointCreatedMsg.
tui::Cmd createCheckpoint(std::shared_ptr<const sdk::TavroClient> client, CheckpointInputs inputs,
                          std::chrono::milliseconds deadline, tui::LinePrinter printer, Origin origin);

}  // namespace tavro::cli
