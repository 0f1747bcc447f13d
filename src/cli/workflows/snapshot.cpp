#include "cli/workflows/snapshot.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>

#include "base/context.hpp"
#include "base/files.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/snapshot_cleanup.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::cli {
namespace {

// The cleanup before the snapshot. It never stops the snapshot, but whenever it did not
// run whole, a line beside the result says so, so a snapshot that may still hold audit
// rows is never reported as clean.
void Cleanup(const sdk::TavroClient& client, const SnapshotInputs& in, const std::string& dataset,
             std::vector<std::string>& debugInfo) {
  std::optional<base::Error> failure;
  if (in.enteredConfig) {
    LogDebug("Starting pre-snapshot cleanup with provided DB config for service: {}", in.service);
    if (auto r = PreSnapshotCleanupWithConfig(client, in.publicID, in.jobGroupID, *in.enteredConfig); !r) {
      failure = r.error();
    }
  } else {
    LogDebug("Starting pre-snapshot cleanup for service: {}, dataset: {}", in.service, dataset);
    std::vector<std::string> skipped;
    auto r = PreSnapshotCleanup(client, in.publicID, in.jobGroupID, in.service, dataset, in.projectDir, &skipped);
    for (const auto& line : skipped) debugInfo.push_back("⚠️  " + line);
    if (!r) {
      failure = r.error();
    } else if (*r) {
      LogDebug("Warning: DB config needed but not provided");
      failure = base::Error("database settings needed but not provided");
    }
  }
  if (failure) {
    LogDebug("Pre-snapshot cleanup failed: {}", *failure);
    debugInfo.push_back(fmt::format("⚠️  Pre-snapshot cleanup failed: {}", *failure));
  }
}

// The flows file of a dataset, which goes to the platform with the snapshot. The
// project file may come with someone else's project, so its flows_path may name only a
// regular file inside the project directory: otherwise it could send ~/.aws/credentials
// (directly or through a link) up with the artifact. A file that is not there adds
// nothing, as before.
base::Result<std::optional<std::string>> ReadFlowsFile(const std::string& project, const std::string& flowsPath) {
  // An absolute path names the file itself, as the Run Flow defaults take it.
  const std::string path = base::IsAbsPath(flowsPath) ? flowsPath : base::JoinPath(project, flowsPath);
  auto real = base::RealPath(path);
  if (!real && real.error().Has(ENOENT)) return std::nullopt;
  auto root = base::RealPath(project);
  if (!real || !root || !base::IsWithin(*real, *root)) {
    return base::Failf("flows_path {} is not a file inside the project directory {}; the snapshot was not taken",
                       path, project);
  }
  auto flows = base::ReadRegularFile(*real, kMaxFlowsBytes);
  if (!flows) return base::Failf("flows_path: {}; the snapshot was not taken", flows.error());
  return std::move(*flows);
}

// What tavro-config.yml says about `dataset`: its YAML, ports and flows. A project file
// that cannot be read, or lacks the dataset, adds nothing; a flows file that must not
// travel is an error.
base::Result<void> AddDatasetFiles(const std::string& dataset, const std::string& projectDir,
                                   sdk::CreateSnapshotRequest& req, std::vector<std::string>& debugInfo) {
  auto config = LoadTavroConfig(projectDir);
  if (!config) return {};
  const auto found = config->Datasets.find(dataset);
  if (found == config->Datasets.end()) return {};
  const sdk::SimConfigDataset& ds = found->second;
  req.DatasetConfig = sdk::EncodeYAML(ds);
  debugInfo.push_back(fmt::format("  ✓ Loaded dataset config ({} bytes)", req.DatasetConfig.size()));
  if (ds.Compute.AppPort > 0) req.InternalAppPort = ds.Compute.AppPort;
  if (ds.Compute.TavroMessagingPort > 0) req.MessagingPort = ds.Compute.TavroMessagingPort;
  const std::string& flowsPath = ds.Metadata.FlowsPath;
  if (flowsPath.empty()) return {};
  auto dir = GetTavroConfigDir(projectDir);
  if (!dir) return {};
  auto flows = ReadFlowsFile(*dir, flowsPath);
  if (!flows) return base::Fail(flows.error());
  if (*flows) {
    req.Flows = std::move(**flows);
    debugInfo.push_back(fmt::format("  ✓ Loaded flows ({} bytes)", req.Flows.size()));
  }
  return {};
}

// A request that ran out of time may still be carried out by the platform: say so
// instead of reporting a refusal.
base::Error RequestError(const base::Error& err) {
  if (!err.Has(ETIMEDOUT)) return err;
  return base::Error::Wrapped(kNoAnswerInTime, err);
}

}  // namespace

SnapshotOutcome TakeSnapshot(const sdk::TavroClient& client, const SnapshotInputs& in,
                             const SnapshotDeadlines& deadlines, const LineSink& printer) {
  SnapshotOutcome out;
  const std::string dataset = in.dataset.empty() ? "base" : in.dataset;
  sdk::CreateSnapshotRequest req;
  req.Service = in.service;
  req.Dataset = in.dataset;
  // Entered settings replace only the database description: the chosen dataset's YAML,
  // flows and ports travel either way. Read first, so a flows file that must not travel
  // stops the snapshot before the cleanup and the merge change anything.
  std::vector<std::string> datasetInfo;
  if (auto added = AddDatasetFiles(dataset, in.projectDir, req, datasetInfo); !added) {
    LogDebug("Snapshot stopped: {}", added.error());
    out.err = added.error();
    return out;
  }
  Cleanup(client, in, dataset, out.debugInfo);
  if (!in.lastPushedBranch.empty()) {
    const auto ctx = base::Context::WithTimeout({}, deadlines.merge);
    auto hash = mergeHubBranchToMain(client, in.service, in.lastPushedBranch, ctx);
    if (!hash) {
      base::Error cause = hash.error();
      if (ctx.DeadlineExceeded()) {
        cause = base::Wrapf(cause, "stopped after {}: {}", std::chrono::duration_cast<std::chrono::seconds>(deadlines.merge), cause);
      }
      logErrorOrPrint(printer, fmt::format("Failed to merge branch to main: {}", cause));
      out.err = base::Wrapf(cause, "failed to merge branch to main: {}", cause);
      return out;
    }
    req.GitHash = *hash;
  }
  out.debugInfo.insert(out.debugInfo.end(), datasetInfo.begin(), datasetInfo.end());

  LogDebug("Calling CreateSnapshot for: {} (service: {})", in.publicID, in.service);
  const auto ctx = base::Context::WithTimeout({}, deadlines.request);
  auto created = client.Sandbox.CreateSnapshot(ctx, in.publicID, req);
  if (!created) {
    const base::Error err = RequestError(created.error());
    LogDebug("CreateSnapshot failed: {}", err);
    logErrorOrPrint(printer, fmt::format("API: CreateSnapshot failed for {}: {}", in.publicID, err));
    out.err = err;
    return out;
  }
  LogDebug("Snapshot created successfully: {}", created->ArtifactId);
  out.response = std::move(*created);
  return out;
}

base::Result<sdk::CreateSnapshotResponse> TakeCheckpoint(const sdk::TavroClient& client, const CheckpointInputs& in,
                                                         std::chrono::milliseconds deadline,
                                                         const LineSink& printer) {
  sdk::CreateSnapshotRequest req;
  req.Service = in.service;
  req.Dataset = in.dataset.value_or("");
  LogDebug("Calling CreateCheckpoint for: {} (service: {})", in.publicID, in.service);
  const auto ctx = base::Context::WithTimeout({}, deadline);
  auto created = client.Sandbox.CreateCheckpoint(ctx, in.publicID, req);
  if (!created) {
    const base::Error err = RequestError(created.error());
    LogDebug("CreateCheckpoint failed: {}", err);
    logErrorOrPrint(printer, fmt::format("API: CreateCheckpoint failed for {}: {}", in.publicID, err));
    return base::Fail(err);
  }
  LogDebug("Checkpoint created successfully: {}", created->ArtifactId);
  return created;
}

}  // namespace tavro::cli
