// The read-only observations of /_local.

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "local-platform/environment_lines.hpp"
#include "local-platform/platform_core.hpp"
#include "local-platform/time_format.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::local_platform {
namespace {

// Renders an optional wall-clock time as ISO text with milliseconds, or as JSON null when it is
// absent, so each time field of an observation keeps its key either way.
Json OptTime(const std::optional<base::SystemClock::time_point>& t) {
  return t ? Json(IsoTimeMillis(*t)) : Json(nullptr);
}

}  // namespace

// Builds one VM's observation from its record alone; callers hold mu_ while calling it, as LocalVm
// and LocalVms do, since every field is read directly from the Vm.
Json PlatformCore::VmJson(const Vm& vm) {
  Json j = Json::object();
  j["public_id"] = vm.public_id;
  j["job_group_id"] = vm.job_group_id;
  j["alias"] = vm.alias;
  j["dataset"] = vm.dataset;
  j["service"] = vm.service;
  j["artifact_id"] = vm.artifact_id;
  j["status"] = vm.status;
  j["status_detail"] = vm.status_detail;
  j["created_at"] = IsoTimeMillis(vm.created_at);
  j["ready_at"] = OptTime(vm.ready_at);
  j["deleted_at"] = OptTime(vm.deleted_at);
  j["deleted_reason"] = vm.deleted_reason;
  j["delete_requests"] = vm.delete_requests;
  j["heartbeats"] = Json{{"count", vm.heartbeats}, {"last", OptTime(vm.last_heartbeat)}};
  j["wait_time"] = vm.wait_time;
  j["sandbox_timeout"] = vm.sandbox_timeout ? Json(*vm.sandbox_timeout) : Json(nullptr);
  j["scripted_failures"] = vm.failures.Words();
  j["provision_correlation_id"] = vm.provision_correlation_id;
  // Only a copy is masked, so the VM's stored configuration keeps its real values and the
  // observation shows no secrets.
  Json config = vm.dataset_config;
  MaskSecretFields(config);
  j["dataset_config"] = std::move(config);
  j["setups"] = vm.setups;
  j["root_access"] = vm.root_access;
  j["workers"] = vm.workers;
  j["snapshots"] = vm.snapshots;
  j["env_state"] = Json{{"state", vm.env_state}, {"mutations", vm.env_mutations}, {"reads", vm.env_reads}, {"clears", vm.env_clears}};
  // SSH is always reported on port 22; the database port lists start at 5432 and 3306 and grow
  // with the listener ports that ProvisionDatabases records.
  j["ports"] = Json{{"ssh", 22}, {"postgresql", vm.postgres_ports}, {"mysql", vm.mysql_ports}};
  // The proxy user names pair the public id with the default port only, e.g. "<public_id>@5432",
  // even when the port lists above hold more ports.
  j["proxy_users"] = Json{{"ssh", vm.public_id + "@22"}, {"postgresql", vm.public_id + "@5432"}, {"mysql", vm.public_id + "@3306"}};
  return j;
}

// Adds live facts to VmJson: the machine's sshd, docker calls, authorized keys, directory and the
// VM's databases. It returns nullopt for an unknown id, and takes mu_ and machines_mu_ one at a
// time, never together.
std::optional<Json> PlatformCore::LocalVm(const std::string& public_id) {
  Json j;
  bool deleted = false;
  {
    std::lock_guard lock(mu_);
    auto it = vms_.find(public_id);
    if (it == vms_.end()) return std::nullopt;
    j = VmJson(it->second);
    deleted = it->second.status == "deleted";
    // A deleted VM has no directory left, so its docker calls and keys come from the copies kept
    // at removal; a null copy becomes an empty array or object.
    if (deleted) {
      j["docker_calls"] = it->second.final_docker_calls.is_null() ? Json::array() : it->second.final_docker_calls;
      j["authorized_keys"] = it->second.final_keys.is_null() ? Json::object() : it->second.final_keys;
    }
  }
  // Holding this shared_ptr keeps the machine alive after machines_mu_ is released, even if the
  // map entry is erased meanwhile.
  std::shared_ptr<VmMachine> machine;
  {
    std::lock_guard lock(machines_mu_);
    if (auto it = machines_.find(public_id); it != machines_.end()) machine = it->second;
  }
  std::string ssh_error;
  {
    std::lock_guard lock(mu_);
    ssh_error = vms_.at(public_id).ssh_error;
  }
  Json ssh = Json::object();
  ssh["loopback_port"] = machine ? machine->SshPort() : 0;
  ssh["running"] = machine && machine->SshdRunning();
  ssh["error"] = ssh_error;
  // A machine still in the map replaces the kept copies with its current docker calls and keys.
  if (machine) {
    j["docker_calls"] = machine->DockerCalls();
    j["authorized_keys"] = Json{{"tavro", machine->AuthorizedKeys("tavro")}, {"root", machine->AuthorizedKeys("root")}};
    j["dir"] = machine->Dir();
  }
  j["ssh"] = std::move(ssh);
  Json dbs = Json::array();
  // An engine that was not created is skipped; the second argument tells the engine whether the VM
  // is still live.
  for (DatabaseEngine* e : {postgres_.get(), mariadb_.get()}) {
    if (e == nullptr) continue;
    for (auto& d : e->VmDatabases(public_id, !deleted)) dbs.push_back(std::move(d));
  }
  j["databases"] = std::move(dbs);
  return j;
}

// Ids are copied under mu_ first so LocalVm can take the locks itself; VMs come in creation order,
// and a VM that LocalVm no longer finds is left out. With `live` false only VmJson is produced.
Json PlatformCore::LocalVms(bool live) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    ids = vm_order_;
  }
  Json out = Json::array();
  for (const auto& id : ids) {
    if (live) {
      if (auto j = LocalVm(id)) out.push_back(std::move(*j));
    } else {
      // Each VM is rendered under its own short lock rather than one lock for the whole list.
      std::lock_guard lock(mu_);
      out.push_back(VmJson(vms_.at(id)));
    }
  }
  return out;
}

// Starts from the encoded version record and adds the local fields; the stored dataset YAML is
// shown with its secrets masked.
Json PlatformCore::ArtifactJson(const Artifact& a) const {
  Json j = sdk::EncodeJSONValue(a.version);
  j["simulator"] = a.simulator;
  j["kind"] = a.kind;
  j["public_id"] = a.public_id;
  j["service"] = a.service;
  j["git_hash"] = a.git_hash;
  j["git_hash_in_hub"] = a.git_hash_in_hub ? Json(*a.git_hash_in_hub) : Json(nullptr);
  j["tavro_config"] = MaskYamlSecrets(a.tavro_config);
  j["flows"] = a.flows;
  j["internal_app_port"] = a.internal_app_port ? Json(*a.internal_app_port) : Json(nullptr);
  j["messaging_port"] = a.messaging_port ? Json(*a.messaging_port) : Json(nullptr);
  j["s3_uri"] = a.s3_uri;
  j["correlation_id"] = a.correlation_id;
  return j;
}

Json PlatformCore::LocalArtifacts() {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  for (const auto& a : artifacts_) out.push_back(ArtifactJson(a));
  return out;
}

// Returns a copy of every heartbeat received so far, in arrival order.
Json PlatformCore::LocalHeartbeats() {
  std::lock_guard lock(mu_);
  return heartbeats_;
}

// Without a proxy given through SetProxy there are no tunnels to show.
Json PlatformCore::LocalTunnels() { return proxy_ != nullptr ? proxy_->Tunnels() : Json::array(); }

// The catalogue is copied under mu_ and the Hub is queried without it; a simulator with no
// repository in the Hub is left out.
Json PlatformCore::LocalRepos() {
  std::vector<sdk::SimulatorListItem> sims;
  {
    std::lock_guard lock(mu_);
    sims = simulators_;
  }
  Json out = Json::array();
  for (const auto& sim : sims) {
    if (!hub_->Exists(sim.Name)) continue;
    Json r = hub_->Refs(sim.Name);
    r["name"] = sim.Name;
    r["simulator_id"] = sim.ID;
    r["path"] = hub_->RepoPath(sim.Name);
    r["clone_url"] = RepositoryOf(sim).CloneURL;
    out.push_back(std::move(r));
  }
  return out;
}

Json PlatformCore::LocalOperations() {
  Json out = Json::array();
  for (const auto& op : ops_.All()) out.push_back(op->Summary());
  return out;
}

// A failed read of the request log answers an {"error": message} object instead of an array.
Json PlatformCore::LocalRequests(std::size_t since) {
  auto lines = log_->Read(since);
  if (!lines) return Json{{"error", lines.error().Message()}};
  Json out = Json::array();
  for (auto& l : *lines) out.push_back(std::move(l));
  return out;
}

Json PlatformCore::LocalEnvironment() {
  Json out = Json::object();
  // A name that appears twice keeps its last value.
  for (const auto& [k, v] : EnvironmentLines(addr_, options_)) out[k] = v;
  return out;
}

Json PlatformCore::LocalStatus() {
  Json s = Json::object();
  s["api_url"] = addr_.api_url;
  s["hub_api_url"] = addr_.hub_api_url;
  s["hub_url"] = addr_.hub_url;
  s["proxy"] = addr_.proxy;
  s["cert_path"] = addr_.cert_path;
  s["state_dir"] = addr_.state_dir;
  s["request_log"] = addr_.request_log;
  s["hub_org"] = options_.hub_org;
  s["hub_user"] = options_.hub_user;
  s["provision_time_ms"] = options_.provision_time.count();
  s["idle_timeout_ms"] = options_.idle_timeout.count();
  s["host"] = Json{{"root", host_.root},
                   {"vm_ssh", host_.vm_ssh},
                   {"problems", host_.problems},
                   {"warnings", host_.warnings},
                   {"changes", host_.changes}};
  Json dbs = Json::object();
  // An engine that was not created is reported with the state "unavailable".
  dbs["postgresql"] = postgres_ ? postgres_->Status() : Json{{"state", "unavailable"}};
  dbs["mysql"] = mariadb_ ? mariadb_->Status() : Json{{"state", "unavailable"}};
  s["databases"] = std::move(dbs);
  {
    std::lock_guard lock(mu_);
    int live = 0;
    // Only VMs not marked "deleted" are counted, while the artifact count includes every stored
    // artifact.
    for (const auto& [id, vm] : vms_) live += vm.status != "deleted" ? 1 : 0;
    s["vms"] = live;
    s["artifacts"] = artifacts_.size();
  }
  return s;
}

}  // namespace tavro::local_platform
