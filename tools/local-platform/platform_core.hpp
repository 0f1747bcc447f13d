#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/stop_signal.hpp"
#include "local-platform/child_process.hpp"
#include "local-platform/connect_proxy.hpp"
#include "local-platform/database_engine.hpp"
#include "local-platform/failure_script.hpp"
#include "local-platform/host_support.hpp"
#include "local-platform/hub_repos.hpp"
#include "local-platform/operations.hpp"
#include "local-platform/platform_options.hpp"
#include "local-platform/request_log.hpp"
#include "local-platform/seed.hpp"
#include "local-platform/vm_machine.hpp"
#include "sdk/models/records.hpp"

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

// An answer of the platform, independent of the HTTP server that sends it.
struct Reply {
  int status = 200;
  Json body;                        // sent as JSON unless `text` is set
  std::optional<std::string> text;  // a body sent as it is
  std::string content_type = "application/json";
};

// Addresses the platform serves on, as printed at start.
struct Addresses {
  std::string root_url;     // "http://localhost:<port>"
  std::string api_url;      // "http://localhost:<port>/api"
  std::string hub_api_url;  // the Hub API: the platform API itself, as on the real platform
  std::string hub_url;      // "https://localhost:<port>": git repositories and /api/gitea
  std::string proxy;        // "127.0.0.1:<port>"
  std::string local_url;    // "http://localhost:<port>/_local"
  std::string cert_path;
  std::string key_path;
  std::string state_dir;
  std::string request_log;
  std::string api_key;
  int api_port = 0;
  int hub_port = 0;
  int proxy_port = 0;
};

// Threads that run scripted timelines; joined at shutdown.
class Tasks {
 public:
  ~Tasks() { JoinAll(); }
  void Spawn(std::function<void()> fn);
  void JoinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

// The platform's model and behaviour: VMs, catalogue, artifacts, Hub, environment
// state, heartbeats, and the answers to every request. The HTTP servers and the proxy
// only carry requests to it.
class PlatformCore {
 public:
  PlatformCore(PlatformOptions options, Addresses addresses, HostSupport host);
  ~PlatformCore();

  // Loads the catalogue and makes the seeded Hub repositories.
  base::Result<void> Init(const Seed& seed);
  // Starts the idle and lifetime reaper.
  void StartReaper();
  void SetProxy(ConnectProxy* proxy) { proxy_ = proxy; }
  // Tells every waiting stream, tunnel and timeline to end; quick.
  void BeginStop();
  // Ends everything the core started: timelines, sshds, database servers.
  void Shutdown();
  bool Stopping() const { return stop_.Closed(); }

  const Addresses& Addr() const { return addr_; }
  const PlatformOptions& Options() const { return options_; }
  const HostSupport& Host() const { return host_; }
  RequestLog& Log() { return *log_; }
  Operations& Ops() { return ops_; }
  HubRepos& Hub() { return *hub_; }
  void Note(const std::string& line);  // the platform's own event log

  // ---- Platform API (paths below the API base) ----
  Reply CreateVm(const Json& body);
  Reply SetupSandbox(const std::string& public_id, const Json& body);
  Reply SetupRootAccess(const std::string& public_id, const Json& body);
  Reply Heartbeat(const std::string& job_group_id);
  Reply DeleteVm(const std::string& public_id);
  Reply Snapshot(const std::string& public_id, const Json& body, bool checkpoint);
  Reply StartWorker(const std::string& public_id, const Json& body);
  // merge_mutations: the query value, or nullopt for the clearing request.
  Reply EnvState(const std::string& job_group_id, const std::optional<std::string>& merge_mutations);
  Reply SimulatorList();
  Reply SimulatorVersions(const std::string& name);

  // ---- Hub API ----
  Reply HubCredentials();
  Reply HubSimulators();
  Reply HubRepository(const std::string& simulator_id, bool create);
  bool HubLoginMatches(const std::string& user, const std::string& password) const;
  const std::string& HubPassword() const { return hub_password_; }

  // ---- Observability (/_local) ----
  Json LocalStatus();
  Json LocalVms(bool live);
  std::optional<Json> LocalVm(const std::string& public_id);
  Json LocalArtifacts();
  Json LocalHeartbeats();
  Json LocalTunnels();
  Json LocalRepos();
  Json LocalOperations();
  Json LocalRequests(std::size_t since);
  Json LocalEnvironment();  // the lines to paste

  // ---- Proxy ----
  ProxyTarget ResolveTunnel(const std::string& public_id, int vm_port);

  // Removes a VM: tunnels closed, sshd stopped, its own databases dropped, its directory
  // removed. `reason`: "api", "idle-timeout", "sandbox-timeout".
  bool RemoveVm(const std::string& public_id, const std::string& reason);
  // A deletion through the platform's page rather than the API: false for an unknown VM.
  bool DeleteVmFromPage(const std::string& public_id) { return RemoveVm(public_id, "web page"); }

 private:
  struct Vm {
    std::string public_id;
    std::string job_group_id;
    std::string alias;
    std::string dataset;
    std::string service;
    std::string artifact_id;
    Json dataset_config;
    std::string status = "provisioning";  // provisioning, running, failed, deleted
    std::string status_detail;
    base::SystemClock::time_point created_at;
    std::optional<base::SystemClock::time_point> ready_at;
    std::optional<base::SystemClock::time_point> deleted_at;
    std::optional<base::SystemClock::time_point> last_heartbeat;
    base::SteadyClock::time_point last_activity;  // creation or last heartbeat
    base::SteadyClock::time_point created_steady;
    std::string deleted_reason;
    int heartbeats = 0;
    long long wait_time = 0;
    std::optional<long long> sandbox_timeout;
    FailureScript failures;
    std::string provision_correlation_id;
    std::vector<std::string> setup_correlation_ids;
    Json setups = Json::array();
    Json root_access = Json::array();
    Json workers = Json::array();
    Json snapshots = Json::array();
    Json delete_requests = Json::array();  // {at, status}: the status answered, null for none
    std::string ssh_error;
    Json env_state = Json::object();
    Json env_mutations = Json::array();
    int env_reads = 0;
    int env_clears = 0;
    std::vector<int> postgres_ports = {5432};
    std::vector<int> mysql_ports = {3306};
    Json final_docker_calls;  // kept when the VM's directory goes
    Json final_keys;
  };
  struct Artifact {
    std::string simulator;
    sdk::SimulatorVersion version;
    std::string kind;  // "seed", "snapshot", "checkpoint"
    std::string public_id;
    std::string service;
    std::string git_hash;
    std::optional<bool> git_hash_in_hub;
    std::string tavro_config;
    std::string flows;
    std::optional<int32_t> internal_app_port;
    std::optional<int32_t> messaging_port;
    std::string s3_uri;
    std::string correlation_id;
  };

  Vm* FindVmLocked(const std::string& public_id);
  Vm* FindGroupLocked(const std::string& job_group_id);
  std::optional<Reply> ScriptedFailure(const FailureScript& script, FailPoint point, int default_status,
                                       const std::string& what, bool detail_key);
  void RunProvisioning(const std::string& public_id, std::shared_ptr<Operation> op);
  void ProvisionDatabases(const std::string& public_id, const Json& config, const std::string& service);
  bool Sleep(std::chrono::milliseconds d) const;
  Json VmJson(const Vm& vm);
  Json ArtifactJson(const Artifact& a) const;
  sdk::GiteaRepository RepositoryOf(const sdk::SimulatorListItem& sim) const;
  void ReaperLoop();

  const PlatformOptions options_;
  const Addresses addr_;
  const HostSupport host_;
  std::string hub_password_;
  std::unique_ptr<RequestLog> log_;
  std::unique_ptr<HubRepos> hub_;
  ChildRegistry children_;
  std::unique_ptr<DatabaseEngine> postgres_;
  std::unique_ptr<DatabaseEngine> mariadb_;
  Operations ops_;
  Tasks tasks_;
  ConnectProxy* proxy_ = nullptr;
  base::StopSignal stop_;
  std::atomic<bool> shut_down_{false};
  std::thread reaper_;

  mutable std::mutex mu_;
  std::map<std::string, Vm> vms_;
  std::vector<std::string> vm_order_;
  std::vector<sdk::SimulatorListItem> simulators_;
  std::vector<Artifact> artifacts_;
  Json heartbeats_ = Json::array();

  std::mutex machines_mu_;
  std::map<std::string, std::shared_ptr<VmMachine>> machines_;
  std::mutex note_mu_;
};

}  // namespace tavro::local_platform
