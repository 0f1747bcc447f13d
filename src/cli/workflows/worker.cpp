/*
 * Wraps the two platform calls that bring up the Tavro worker. StartTavroWorker sends the start
 * request with a fixed setup timeout and records a refusal before returning it. FollowTavroWorker
 * then waits on an operation's correlation ID until it ends or its own timeout passes.
 */
#include "cli/workflows/worker.hpp"

#include <fmt/format.h>

#include "cli/utils/logger.hpp"

namespace tavro::cli {

base::Result<sdk::StartWorkerResponse> StartTavroWorker(const sdk::TavroClient& client, const std::string& publicID,
                                                        const std::string& service, const std::string& dataset,
                                                        const sdk::SimConfigDataset& datasetConfig,
                                                        const std::function<void(std::string)>& printer) {
  sdk::StartWorkerRequest req;
  req.Service = service;
  req.Dataset = dataset;
  req.TavroDatasetConfig = datasetConfig;
  // 600 seconds, the same span as kWorkerSetupTimeout's ten minutes, so following the setup gives
  // up about when the platform does.
  req.Timeout = kWorkerTimeoutSeconds;
  auto response = client.Sandbox.StartWorker({}, publicID, req);
  if (!response) {
    logErrorOrPrint(printer, fmt::format("API: StartWorker failed for {}: {}", publicID, response.error()));
    // The logged error is returned as it came, without a wrapping message.
    return base::Fail(response.error());
  }
  return response;
}

base::Result<void> FollowTavroWorker(const sdk::TavroClient& client, const std::string& correlationID,
                                     std::chrono::milliseconds timeout) {
  if (auto done = client.Sandbox.MonitorOperation({}, correlationID, timeout); !done) {
    // Wrapped, so the cause stays reachable behind the added prefix.
    return base::FailWrapped(done.error(), "worker setup failed: {}", done.error());
  }
  return {};
}

}  // namespace tavro::cli
