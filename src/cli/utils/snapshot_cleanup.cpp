#include "cli/utils/snapshot_cleanup.hpp"

#include <chrono>
#include <optional>

#include "cli/utils/logger.hpp"
#include "sdk/utils/database.hpp"
#include "sdk/utils/proxytunnel.hpp"

namespace tavro::cli {
namespace {

// Closes the temporary tunnel however the cleanup ends.
class TunnelGuard {
 public:
  explicit TunnelGuard(std::shared_ptr<base::Process> process) : process_(std::move(process)) {}
  ~TunnelGuard() { sdk::CloseTemporaryProxytunnel(process_, DebugLogObserver()); }
  TunnelGuard(const TunnelGuard&) = delete;
  TunnelGuard& operator=(const TunnelGuard&) = delete;

 private:
  std::shared_ptr<base::Process> process_;
};

// The audit log is emptied before the environment state is cleared, and a failure of
// the first does not stop the second; but either failure makes the cleanup fail, so the
// caller can say that the snapshot may still hold audit rows.
base::Result<void> CleanupThroughTunnel(const sdk::TavroClient& client, const std::string& publicID,
                                        const std::string& jobGroupID, const DBConfig& dbConfig) {
  if (dbConfig.DestPort <= 0 || dbConfig.DestPort > 65535) {
    return base::Failf("the database settings name no port on the VM ({}); no tunnel opened", dbConfig.DestPort);
  }
  auto tunnel = sdk::OpenTemporaryProxytunnel(client.GetBaseURL(), publicID, dbConfig.DestPort, DebugLogObserver());
  if (!tunnel) return base::FailWrapped(tunnel.error(), "failed to open proxytunnel: {}", tunnel.error());
  TunnelGuard guard(tunnel->process);
  std::optional<base::Error> audit;
  if (auto cleared = ClearAuditLog(dbConfig, tunnel->local_port); !cleared) {
    LogDebug("Warning: failed to clear audit_log: {}", cleared.error());
    audit = base::Wrapf(cleared.error(), "failed to clear audit_log: {}", cleared.error());
  }
  if (auto state = ClearEnvState(client, jobGroupID); !state) {
    if (audit) return base::FailWrapped(state.error(), "{}; failed to clear env state: {}", *audit, state.error());
    return base::FailWrapped(state.error(), "failed to clear env state: {}", state.error());
  }
  if (audit) return base::Fail(*audit);
  LogDebug("Pre-snapshot cleanup completed successfully");
  return {};
}

}  // namespace

base::Result<bool> PreSnapshotCleanup(const sdk::TavroClient& client, const std::string& publicID,
                                      const std::string& jobGroupID, const std::string& service,
                                      const std::string& dataset, const std::string& projectDir,
                                      std::vector<std::string>* skipped) {
  LogDebug("Starting pre-snapshot cleanup for service: {}, dataset: {}", service, dataset);
  auto [dbConfig, found, passedOver] = GetDBConfigForDataset(service, dataset, projectDir);
  if (skipped != nullptr) *skipped = std::move(passedOver);
  if (!found) {
    LogDebug("No DB config found for service: {}, dataset: {}, manual entry required", service, dataset);
    return true;
  }
  if (auto r = CleanupThroughTunnel(client, publicID, jobGroupID, dbConfig); !r) return base::Fail(r.error());
  return false;
}

base::Result<void> PreSnapshotCleanupWithConfig(const sdk::TavroClient& client, const std::string& publicID,
                                                const std::string& jobGroupID, const DBConfig& dbConfig) {
  LogDebug("Starting pre-snapshot cleanup with provided config");
  return CleanupThroughTunnel(client, publicID, jobGroupID, dbConfig);
}

base::Result<void> ClearAuditLog(const DBConfig& dbConfig, int localPort) {
  LogDebug("Clearing audit_log from {} database on localhost:{}", dbConfig.DBType, localPort);
  const sdk::DBConfig sdk_config{.DBType = dbConfig.DBType,
                                 .User = dbConfig.User,
                                 .Password = dbConfig.Password,
                                 .DestPort = dbConfig.DestPort,
                                 .Databases = dbConfig.Databases};
  if (auto r = sdk::ClearAuditLog(sdk_config, localPort); !r) {
    LogDebug("Warning: failed to clear audit_log: {}", r.error());
    return r;
  }
  LogDebug("Successfully cleared audit_log from database(s)");
  return {};
}

base::Result<void> ClearEnvState(const sdk::TavroClient& client, const std::string& jobGroupID) {
  LogDebug("Clearing env state for job group: {}", jobGroupID);
  const auto ctx = base::Context::WithTimeout({}, std::chrono::seconds(10));
  auto request = client.NewRequest(ctx, "GET", "/env/" + jobGroupID + "/state", std::nullopt);
  if (!request) return base::FailWrapped(request.error(), "failed to create request: {}", request.error());
  auto response = client.Do(*request);
  if (!response) return base::FailWrapped(response.error(), "failed to call /env/state: {}", response.error());
  if (response->status != 200) return base::Failf("/env/state returned status {}", response->status);
  LogDebug("Successfully cleared env state");
  return {};
}

}  // namespace tavro::cli
