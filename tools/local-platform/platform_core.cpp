/*
 * Holds the platform's shared state: simulators, artifacts and VMs under mu_, running machines
 * under machines_mu_, and the Hub, the request log and the database engines. Init must run once
 * before the servers use it; it clears VMs and databases left by an earlier run, keeps the Hub and
 * its password, and loads the seed. A reaper thread removes idle or timed-out VMs, and
 * ResolveTunnel tells the CONNECT proxy which local port a VM port leads to. BeginStop wakes every
 * wait, and Shutdown joins the threads and then stops machines and database servers, once only.
 */
#include "local-platform/platform_core.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "local-platform/mariadb_engine.hpp"
#include "local-platform/postgres_engine.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/time_format.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/settings.hpp"

namespace tavro::local_platform {

// Finished threads are joined and dropped on each new spawn, so the list holds only tasks still
// running plus those finished since the last call.
void Tasks::Spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The done flag is set only after fn returns, so a thread found done is about to exit and the
  // join above returns at once.
  tasks_.push_back({std::thread([fn = std::move(fn), done] {
                      fn();
                      *done = true;
                    }),
                    done});
}

// The list is swapped out under the lock and joined outside it, so a running task can still call
// Spawn; tasks spawned after the swap land in the emptied list and are not joined by this call.
void Tasks::JoinAll() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

PlatformCore::PlatformCore(PlatformOptions options, Addresses addresses, HostSupport host)
    : options_(std::move(options)),
      addr_(std::move(addresses)),
      host_(std::move(host)),
      children_(base::JoinPath(options_.state_dir, "run/children")) {}

PlatformCore::~PlatformCore() { Shutdown(); }

void PlatformCore::Note(const std::string& line) {
  const std::string text = fmt::format("{} {}\n", IsoTimeMillis(base::SystemClock::now()), line);
  // The timestamp is taken before the lock, so under contention lines can be appended slightly out
  // of time order.
  std::lock_guard lock(note_mu_);
  (void)base::AppendFile(base::JoinPath(options_.state_dir, "platform.log"), text, 0644);
  if (options_.verbose) std::fputs(text.c_str(), stderr);
}

base::Result<void> PlatformCore::Init(const Seed& seed) {
  const std::string& state = options_.state_dir;
  if (auto r = base::MkdirAll(base::JoinPath(state, "run"), 0755); !r) return r;
  // Helper processes an earlier platform recorded under run/children are killed before anything
  // new starts.
  if (const int left = children_.KillLeftovers(); left > 0) {
    Note(fmt::format("stopped {} helper processes left behind by an earlier platform", left));
  }
  // VMs and databases do not outlive a platform; the Hub does.
  (void)base::RemoveAll(base::JoinPath(state, "vms"));
  (void)base::RemoveAll(base::JoinPath(state, "db"));
  if (auto r = base::MkdirAll(base::JoinPath(state, "vms"), 0755); !r) return r;

  // The Hub password stays with the state directory, so clones made earlier keep working.
  const std::string cred_file = base::JoinPath(state, "hub/credentials.json");
  if (auto text = base::ReadFile(cred_file)) {
    // Parsed without exceptions: unreadable JSON is not an object and falls through to a new
    // password.
    Json saved = Json::parse(*text, nullptr, false);
    // A saved password is reused only for the same Hub user name; a different user gets a new
    // password that replaces the file.
    if (saved.is_object() && saved.value("username", "") == options_.hub_user) {
      hub_password_ = saved.value("password", "");
    }
  }
  if (hub_password_.empty()) {
    hub_password_ = NewHubPassword();
    if (auto r = base::MkdirAll(base::JoinPath(state, "hub"), 0755); !r) return r;
    Json saved = {{"username", options_.hub_user}, {"password", hub_password_}};
    (void)base::RemoveFile(cred_file);
    if (auto r = base::WriteFileAtomic(cred_file, saved.dump(2) + "\n", 0600); !r) return r;
  }
  log_ = std::make_unique<RequestLog>(
      base::JoinPath(state, "requests.jsonl"),
      std::vector<std::string>{addr_.api_key, hub_password_, options_.proxy_password});
  hub_ = std::make_unique<HubRepos>(base::JoinPath(state, "hub/repos"), options_.hub_org);

  {
    std::lock_guard lock(mu_);
    for (const auto& sim : seed.simulators) simulators_.push_back(sim.item);
    for (const auto& art : seed.artifacts) {
      Artifact a;
      a.simulator = art.simulator;
      a.version = art.version;
      a.kind = "seed";
      artifacts_.push_back(std::move(a));
    }
  }
  for (const auto& sim : seed.simulators) {
    // Seed repositories are created only when the seed carries files and none of that name exists
    // yet, so repositories kept from an earlier run, with their pushes, stay as they are.
    if (!sim.repo_files || hub_->Exists(sim.item.Name)) continue;
    if (auto r = hub_->Create(sim.item.Name, *sim.repo_files); !r) {
      return base::FailWrapped(r.error(), "seed repository {}: {}", sim.item.Name, r.error());
    }
  }

  const bool root = host_.root;
  const std::string db_root = base::JoinPath(state, "db");
  if (options_.postgres) {
    postgres_ = PostgresEngine::Create({base::JoinPath(db_root, "postgresql"), options_.cache_dir,
                                        root ? "postgres" : "", &children_});
    if (!postgres_) Note("PostgreSQL is not installed: port 5432 of VMs stays closed");
  }
  if (options_.mariadb) {
    mariadb_ = MariadbEngine::Create({base::JoinPath(db_root, "mysql"), options_.cache_dir, root ? "mysql" : "", &children_});
  }
  return {};
}

void PlatformCore::StartReaper() {
  reaper_ = std::thread([this] { ReaperLoop(); });
}

void PlatformCore::BeginStop() {
  // Close reports whether this call closed the signal, so the note and the cancellations happen
  // once however often it is called.
  if (!stop_.Close()) return;
  Note("stopping");
  if (postgres_) postgres_->CancelWaits();
  if (mariadb_) mariadb_->CancelWaits();
}

void PlatformCore::Shutdown() {
  BeginStop();
  // Every call reaches BeginStop, but only the first goes on to the teardown; later ones,
  // including the destructor's, return here.
  if (shut_down_.exchange(true)) return;
  if (reaper_.joinable()) reaper_.join();
  tasks_.JoinAll();
  std::map<std::string, std::shared_ptr<VmMachine>> machines;
  {
    std::lock_guard lock(machines_mu_);
    // Machines are moved out under the lock and stopped outside it, since stopping can take time.
    machines.swap(machines_);
  }
  for (auto& [id, m] : machines) m->Stop();
  if (postgres_) postgres_->Shutdown();
  if (mariadb_) mariadb_->Shutdown();
}

// Returns true when the full time passed without a stop; a zero or negative duration just reports
// whether the platform is still running.
bool PlatformCore::Sleep(std::chrono::milliseconds d) const {
  if (d.count() <= 0) return !stop_.Closed();
  return !stop_.WaitFor(d);
}

PlatformCore::Vm* PlatformCore::FindVmLocked(const std::string& public_id) {
  auto it = vms_.find(public_id);
  // Deleted VMs stay in vms_ for their final details but are treated here as absent.
  return it == vms_.end() || it->second.status == "deleted" ? nullptr : &it->second;
}

PlatformCore::Vm* PlatformCore::FindGroupLocked(const std::string& job_group_id) {
  // The map is ordered by public id, so of several live VMs in one group the one with the smallest
  // id is returned.
  for (auto& [id, vm] : vms_) {
    if (vm.job_group_id == job_group_id && vm.status != "deleted") return &vm;
  }
  return nullptr;
}

void PlatformCore::ReaperLoop() {
  const auto idle = options_.idle_timeout;
  auto tick = std::chrono::milliseconds(1000);
  // The tick is a fifth of the idle timeout, kept between 20 ms and 1 s: 500 ms idle gives 100 ms,
  // 60 s gives 1 s and 50 ms gives 20 ms; with no idle timeout it stays at 1 s.
  if (idle.count() > 0) tick = std::clamp(idle / 5, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
  while (!stop_.WaitFor(tick)) {
    std::vector<std::pair<std::string, std::string>> doomed;
    {
      std::lock_guard lock(mu_);
      const auto now = base::SteadyClock::now();
      for (const auto& [id, vm] : vms_) {
        if (vm.status == "deleted") continue;
        // The idle timeout is checked first, so a VM past both limits is recorded once, as
        // idle-timeout.
        if (idle.count() > 0 && now - vm.last_activity > idle) {
          doomed.emplace_back(id, "idle-timeout");
        } else if (vm.sandbox_timeout && now - vm.created_steady > std::chrono::seconds(*vm.sandbox_timeout)) {
          doomed.emplace_back(id, "sandbox-timeout");
        }
      }
    }
    // Removed after mu_ is released, because RemoveVm takes mu_ itself.
    for (const auto& [id, reason] : doomed) RemoveVm(id, reason);
  }
}

bool PlatformCore::RemoveVm(const std::string& public_id, const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return false;
    // Marking the VM deleted under mu_ first makes FindVmLocked miss it, so a second RemoveVm for
    // it returns false and new tunnels to it are refused.
    vm->status = "deleted";
    vm->deleted_reason = reason;
    vm->deleted_at = base::SystemClock::now();
  }
  Note(fmt::format("VM {} deleted ({})", public_id, reason));
  if (proxy_ != nullptr) proxy_->CloseTunnelsOf(public_id);
  std::shared_ptr<VmMachine> machine;
  {
    std::lock_guard lock(machines_mu_);
    auto it = machines_.find(public_id);
    if (it != machines_.end()) {
      machine = std::move(it->second);
      machines_.erase(it);
    }
  }
  if (machine) {
    // Docker calls and authorized keys are read before Destroy and kept on the VM entry, which
    // stays in vms_, so vms_.at cannot miss.
    Json calls = machine->DockerCalls();
    Json keys = {{"tavro", machine->AuthorizedKeys("tavro")}, {"root", machine->AuthorizedKeys("root")}};
    machine->Destroy();
    std::lock_guard lock(mu_);
    auto& vm = vms_.at(public_id);
    vm.final_docker_calls = std::move(calls);
    vm.final_keys = std::move(keys);
  }
  if (postgres_) postgres_->DropVm(public_id);
  if (mariadb_) mariadb_->DropVm(public_id);
  return true;
}

ProxyTarget PlatformCore::ResolveTunnel(const std::string& public_id, int vm_port) {
  std::vector<int> pg_ports, my_ports;
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return {0, 404, fmt::format("no VM {} on this platform", public_id)};
    if (vm->status == "failed") return {0, 503, fmt::format("VM {} failed: {}", public_id, vm->status_detail)};
    pg_ports = vm->postgres_ports;
    my_ports = vm->mysql_ports;
    // Port 22 of a VM still provisioning is refused at once; database ports are let through and
    // wait below.
    if (vm_port == 22) {
      if (vm->status == "provisioning") return {0, 503, fmt::format("VM {} is still provisioning", public_id)};
    }
  }
  if (vm_port == 22) {
    int port = 0;
    {
      std::lock_guard lock(machines_mu_);
      auto it = machines_.find(public_id);
      if (it != machines_.end()) port = it->second->SshPort();
    }
    // Port 0 means no machine or no sshd for it; the VM's recorded SSH error, when there is one,
    // explains why.
    if (port == 0) {
      std::lock_guard lock(mu_);
      const Vm* vm = FindVmLocked(public_id);
      const std::string why = vm != nullptr && !vm->ssh_error.empty() ? vm->ssh_error : "no sshd runs for it";
      return {0, 502, fmt::format("port 22 of VM {} is closed: {}", public_id, why)};
    }
    return {port, 0, ""};
  }
  auto through = [&](DatabaseEngine* engine) -> ProxyTarget {
    if (engine == nullptr) return {0, 502, fmt::format("port {} of VM {} is closed: no such database server here", vm_port, public_id)};
    // Waits up to 90 s for the engine to be ready for this VM; the error text is passed on in the
    // 502.
    if (auto ready = engine->WaitVm(public_id, std::chrono::seconds(90)); !ready) {
      return {0, 502, fmt::format("port {} of VM {} is closed: {}", vm_port, public_id, ready.error().Message())};
    }
    return {engine->Port(), 0, ""};
  };
  if (std::find(pg_ports.begin(), pg_ports.end(), vm_port) != pg_ports.end()) return through(postgres_.get());
  if (std::find(my_ports.begin(), my_ports.end(), vm_port) != my_ports.end()) {
    // MariaDB starts on the first tunnel that wants it; each VM gets its own database then.
    if (mariadb_ && !mariadb_->Knows(public_id)) {
      // The name comes from the last dash-separated part of the public id: "vm-7f3a" gives
      // "vm_7f3a"; each entry gets a new RandomHex(12) value.
      const std::string own = "vm_" + base::Split(public_id, "-").back();
      mariadb_->ProvisionVm(public_id, {{own, RandomHex(12), own, true}});
    }
    return through(mariadb_.get());
  }
  return {0, 502, fmt::format("port {} of VM {}: connection refused (nothing listens there)", vm_port, public_id)};
}

}  // namespace tavro::local_platform
