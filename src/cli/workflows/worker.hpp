#pragma once

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// How long the platform gives the worker's setup, in seconds, and how long it is followed.
inline constexpr int kWorkerTimeoutSeconds = 600;
inline constexpr std::chrono::minutes kWorkerSetupTimeout{10};

// Asks the platform to start the Tavro worker for the dataset on the VM. A refusal is
// also appended to tavro_error.log (or, when that cannot be written, told to `printer`).
base::Result<sdk::StartWorkerResponse> StartTavroWorker(const sdk::TavroClient& client, const std::string& publicID,
                                                        const std::string& service, const std::string& dataset,
                                                        const sdk::SimConfigDataset& datasetConfig,
                                                        const std::function<void(std::string)>& printer);

// Follows the worker's operation to its end (at most `timeout`); its failure is
// "worker setup failed: <cause>".
base::Result<void> FollowTavroWorker(const sdk::TavroClient& client, const std::string& correlationID,
                                     std::chrono::milliseconds timeout = kWorkerSetupTimeout);

}  // namespace tavro::cli
