#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "cli/utils/db_config.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "cli/workflows/progress.hpp"

namespace tavro::cli {

// Each step of a snapshot has its own limit: the merge into `main` clones, merges and
// pushes the whole repository, which can take far longer than the platform needs to
// answer the request itself.
struct SnapshotDeadlines {
  std::chrono::milliseconds merge = std::chrono::minutes(10);
  std::chrono::milliseconds request = std::chrono::seconds(30);  // CreateSnapshot / CreateCheckpoint
};

// What a snapshot is taken with, copied when its command is made.
struct SnapshotInputs {
  std::string service;
  std::string publicID;
  std::string jobGroupID;
  std::string lastPushedBranch;  // merged into `main` first when not empty
  std::string dataset;           // the dataset the snapshot is stored under ("base" when empty)
  // Settings the user has just entered; without them the cleanup resolves its own.
  std::optional<DBConfig> enteredConfig;
  // The project whose tavro-config.yml describes the dataset (the working directory when empty).
  std::string projectDir;
};

struct SnapshotOutcome {
  std::optional<base::Error> err;
  sdk::CreateSnapshotResponse response;
  // Lines for the VM screen gathered on the way: what the request carries, and a
  // cleanup that could not be done.
  std::vector<std::string> debugInfo;
};

// The whole snapshot: the database's audit log and the environment state cleared (a
// failure is noted in debugInfo and the snapshot goes ahead), the pushed branch merged
// into the Hub's `main` (a failure ends it: nothing is requested), then CreateSnapshot
// with the merge's hash and the dataset's YAML, flows and ports from tavro-config.yml.
// A flows_path that leads outside the project directory, or to anything but a regular
// file of at most kMaxFlowsBytes, stops the snapshot before anything is done.
// Failures are appended to tavro_error.log; when that cannot be written, `printer` says so.
SnapshotOutcome TakeSnapshot(const sdk::TavroClient& client, const SnapshotInputs& inputs,
                             const SnapshotDeadlines& deadlines, const LineSink& printer);

// The most a flows file sent with a snapshot may hold.
inline constexpr std::size_t kMaxFlowsBytes = std::size_t{8} << 20;

struct CheckpointInputs {
  std::string service;
  std::optional<std::string> dataset;  // sent as "ckpt-<dataset>"
  std::string publicID;
};

// CreateCheckpoint, nothing before it; a failure goes to tavro_error.log as above.
base::Result<sdk::CreateSnapshotResponse> TakeCheckpoint(const sdk::TavroClient& client,
                                                         const CheckpointInputs& inputs,
                                                         std::chrono::milliseconds deadline,
                                                         const LineSink& printer);

// What a request that ran out of time reports: the platform may still be making the
// artifact, so it is no refusal.
inline constexpr const char* kNoAnswerInTime = "no answer in time; the artifact may still appear";

}  // namespace tavro::cli
