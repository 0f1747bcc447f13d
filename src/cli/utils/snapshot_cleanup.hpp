#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/utils/db_config.hpp"
#include "sdk/client/client.hpp"

namespace tavro::cli {

// Before a snapshot: empty the audit log of the VM's database through a temporary
// tunnel and clear the job group's environment state. Resolves the database settings
// first (the project file of `projectDir`, the working directory's when empty); when
// none can be found, returns true (manual entry needed) and does nothing. The texts of
// the project file's listeners passed over on the way go to `skipped` when given. A
// failure to empty the audit log still lets the environment state be cleared, then
// fails the cleanup.
base::Result<bool> PreSnapshotCleanup(const sdk::TavroClient& client, const std::string& publicID,
                                      const std::string& jobGroupID, const std::string& service,
                                      const std::string& dataset, const std::string& projectDir = "",
                                      std::vector<std::string>* skipped = nullptr);

// The same with settings the user has just entered.
base::Result<void> PreSnapshotCleanupWithConfig(const sdk::TavroClient& client, const std::string& publicID,
                                                const std::string& jobGroupID, const DBConfig& dbConfig);

// The SDK's audit-log cleanup with debug lines around it.
base::Result<void> ClearAuditLog(const DBConfig& dbConfig, int localPort);

// GET /env/<job group>/state within 10 seconds; anything but 200 is an error.
base::Result<void> ClearEnvState(const sdk::TavroClient& client, const std::string& jobGroupID);

}  // namespace tavro::cli
