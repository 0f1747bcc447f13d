// The VM side of the platform API: create, provision, set up, root access, heartbeats,
// snapshots and checkpoints, workers, environment state, delete.

#include <fmt/format.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "local-platform/platform_core.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/time_format.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/settings.hpp"

namespace tavro::local_platform {
namespace {

// How long "fail-create-hold" keeps a creation waiting: long enough to press a key.
constexpr std::chrono::seconds kCreateHold{3};


// One validation error in the shape the client reads: a location ["body", field], a message and a
// type.
Json FieldError(std::string_view field, std::string_view msg, std::string_view type) {
  return Json{{"loc", Json::array({"body", field})}, {"msg", msg}, {"type", type}};
}

// Validation failures are answered with status 422 and the error list under "detail".
Reply Invalid(Json errors) { return {422, Json{{"detail", std::move(errors)}}}; }

// Answered when the body is not a JSON object at all, before any field is read.
Reply NotADict() { return Invalid(Json::array({Json{{"loc", Json::array({"body"})}, {"msg", "value is not a valid dict"}, {"type", "type_error.dict"}}})); }

// A string field: its value, or a validation error recorded in `errors`.
std::optional<std::string> StringField(const Json& body, const char* key, Json& errors, bool required) {
  // A missing key and an explicit null are treated alike: an error only when the field is
  // required, otherwise nullopt with no error.
  if (!body.contains(key) || body[key].is_null()) {
    if (required) errors.push_back(FieldError(key, "field required", "value_error.missing"));
    return std::nullopt;
  }
  // A present value of the wrong type is always an error, even for an optional field.
  if (!body[key].is_string()) {
    errors.push_back(FieldError(key, "str type expected", "type_error.str"));
    return std::nullopt;
  }
  return body[key].get<std::string>();
}

std::optional<long long> IntField(const Json& body, const char* key, Json& errors) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  // A fractional number such as 1.5 is rejected, since only integer JSON numbers pass.
  if (!body[key].is_number_integer()) {
    errors.push_back(FieldError(key, "value is not a valid integer", "type_error.integer"));
    return std::nullopt;
  }
  return body[key].get<long long>();
}

// The dataset configuration of a request: a JSON object that decodes as a dataset.
std::optional<Json> ConfigField(const Json& body, const char* key, Json& errors) {
  // The configuration is always required, unlike the other field helpers where that is a choice.
  if (!body.contains(key) || body[key].is_null()) {
    errors.push_back(FieldError(key, "field required", "value_error.missing"));
    return std::nullopt;
  }
  if (!body[key].is_object()) {
    errors.push_back(FieldError(key, "value is not a valid dict", "type_error.dict"));
    return std::nullopt;
  }
  // The object must also decode as a dataset configuration; the decoded value is discarded and the
  // original JSON is returned, so keys the decoder ignores are kept.
  if (auto decoded = sdk::DecodeJSONValue<sdk::SimConfigDataset>(body[key]); !decoded) {
    errors.push_back(FieldError(key, decoded.error().Message(), "value_error"));
    return std::nullopt;
  }
  return body[key];
}

// Names the VM's own database and login after the text following the last dash of the public id,
// e.g. "vm-ab12-cd34" gives "vm_cd34".
std::string OwnDatabase(const std::string& public_id) { return "vm_" + base::Split(public_id, "-").back(); }

// What the platform provisions for the preset simulators: their login and database
// (the "postgres" database every server has comes on top).
struct Preset {
  const char* service;
  const char* user;
  const char* database;
};
// A VM whose service equals one of these names exactly gets that login and database, with the
// preset password, among its PostgreSQL accounts.
constexpr Preset kPresets[] = {
    {"bugsink", "bugsink", "bugsink"},
    {"calcom", "unicorn_user", "calendso"},
    {"discourse", "discourse", "discourse"},
};

std::string Now() { return IsoTime(base::SystemClock::now()); }

// True when every character is a hex digit; an empty text is also true, so callers check the
// length themselves.
bool IsHexText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A key's type and comment, enough to tell keys apart in observations.
std::string KeySummary(const std::string& key) {
  // Splits the key line into whitespace fields; a line with fewer than two fields gives an empty
  // summary.
  const auto f = base::Fields(key);
  if (f.size() < 2) return "";
  // Keeps the key type and only the last 12 characters of the key body, plus the comment field
  // when there is one; a body of 12 characters or fewer is kept whole.
  std::string s = f[0] + " ..." + f[1].substr(f[1].size() > 12 ? f[1].size() - 12 : 0);
  if (f.size() > 2) s += " " + f[2];
  return s;
}

}  // namespace

// Asks the script whether `point` fails and with which status, `default_status` when the word
// names none; nullopt means the caller goes on. Each scripted failure is written to the event log.
std::optional<Reply> PlatformCore::ScriptedFailure(const FailureScript& script, FailPoint point, int default_status,
                                                   const std::string& what, bool detail_key) {
  const auto status = script.Status(point, default_status);
  if (!status) return std::nullopt;
  const std::string message = fmt::format("{} (local platform: scripted failure fail-{})", what, FailPointName(point));
  Note(message);
  if (*status >= 500) {
    // What a proxy in front of a failing server sends: a page, not JSON.
    return Reply{*status, {},
                 fmt::format("<html>\r\n<head><title>{0} Internal Server Error</title></head>\r\n<body>\r\n"
                             "<center><h1>{0} Internal Server Error</h1></center>\r\n<hr><center>tavro local platform"
                             "</center>\r\n</body>\r\n</html>\r\n",
                             *status),
                 "text/html"};
  }
  // Statuses below 500 answer JSON with the message under "detail" or "error", as `detail_key`
  // chooses.
  return Reply{*status, Json{{detail_key ? "detail" : "error", message}}};
}

// Gathers database accounts from the configuration's "db" listeners and the preset table, records
// listener ports on the VM, then provisions the accounts on the engines. It runs at creation and
// again at every setup.
void PlatformCore::ProvisionDatabases(const std::string& public_id, const Json& config, const std::string& service) {
  std::vector<DbAccount> pg, my;
  std::vector<int> pg_ports, my_ports;
  const std::string own = OwnDatabase(public_id);
  if (config.is_object() && config.contains("listeners") && config["listeners"].is_object()) {
    for (const auto& [name, listener] : config["listeners"].items()) {
      // Listeners that are not objects or not of type "db" are skipped, as are listeners with no
      // user; db_type is compared in lower case and any other type is ignored.
      if (!listener.is_object() || listener.value("type", "") != "db") continue;
      const std::string type = base::ToLowerASCII(listener.value("db_type", ""));
      DbAccount account{listener.value("db_user", ""), listener.value("db_password", ""), listener.value("db_database", ""), false};
      const int port = listener.value("db_port", 0);
      if (account.user.empty()) continue;
      if (type == "postgresql" || type == "postgres") {
        pg.push_back(account);
        // A missing or non-positive port adds no port, though the account is still provisioned.
        if (port > 0) pg_ports.push_back(port);
      } else if (type == "mysql" || type == "mariadb") {
        my.push_back(account);
        if (port > 0) my_ports.push_back(port);
      }
    }
  }
  for (const auto& preset : kPresets) {
    if (service == preset.service) pg.push_back({preset.user, sdk::settings::PresetDBPassword(service), preset.database, false});
  }
  {
    std::lock_guard lock(mu_);
    if (Vm* vm = FindVmLocked(public_id)) {
      // Port 22 is kept out of the database lists and known ports are skipped, e.g. {5432} with
      // listener ports 5432 and 5433 becomes {5432, 5433}; a repeated setup adds nothing new.
      for (int p : pg_ports) {
        if (p != 22 && std::find(vm->postgres_ports.begin(), vm->postgres_ports.end(), p) == vm->postgres_ports.end()) {
          vm->postgres_ports.push_back(p);
        }
      }
      for (int p : my_ports) {
        if (p != 22 && std::find(vm->mysql_ports.begin(), vm->mysql_ports.end(), p) == vm->mysql_ports.end()) {
          vm->mysql_ports.push_back(p);
        }
      }
    }
  }
  // The VM's own account with a random password is prepended only while the engine does not know
  // the VM, so later calls never recreate it; PostgreSQL therefore gets it for every VM, MariaDB
  // only once a MySQL listener appears.
  if (postgres_ && !postgres_->Knows(public_id)) pg.insert(pg.begin(), {own, RandomHex(12), own, true});
  if (postgres_ && !pg.empty()) postgres_->ProvisionVm(public_id, pg);
  if (mariadb_ && !my.empty()) {
    if (!mariadb_->Knows(public_id)) my.insert(my.begin(), {own, RandomHex(12), own, true});
    mariadb_->ProvisionVm(public_id, my);
  }
}

// Validates the request, applies scripted failures, checks the artifact, prepares the machine and
// registers the VM, provisions its databases and starts RunProvisioning on a task thread. It
// answers 201 with "provisioning"; the VM turns running later.
Reply PlatformCore::CreateVm(const Json& body) {
  if (!body.is_object()) return NotADict();
  Json errors = Json::array();
  const auto dataset = StringField(body, "dataset", errors, true);
  const auto alias = StringField(body, "alias", errors, true);
  const auto config = ConfigField(body, "tavro_dataset_config", errors);
  const auto wait_time = IntField(body, "wait_time", errors);
  const auto sandbox_timeout = IntField(body, "sandbox_timeout", errors);
  const auto artifact_id = StringField(body, "artifact_id", errors, false);
  const auto service = StringField(body, "service", errors, false);
  // A zero or negative timeout joins the other field errors, so every problem of a request is
  // reported in one answer.
  if (sandbox_timeout && *sandbox_timeout <= 0) errors.push_back(FieldError("sandbox_timeout", "ensure this value is greater than 0", "value_error"));
  if (!errors.empty()) return Invalid(std::move(errors));

  // Failure words are read from the alias and dataset, so a client scripts failures by how it
  // names its VM.
  const FailureScript script = FailureScript::Parse({*alias, *dataset});
  if (auto r = ScriptedFailure(script, FailPoint::kCreate, 400, "VM creation refused", false)) return *r;
  // The hold keeps this request thread asleep, shorter if the platform stops, and then creation
  // goes on normally.
  if (script.Has(FailPoint::kCreateHold)) {
    Note("VM creation held for a few seconds (scripted fail-create-hold)");
    (void)Sleep(kCreateHold);
  }

  std::string artifact = artifact_id.value_or("");
  // An empty or absent artifact id means the base image; a given id must match a stored artifact.
  if (!artifact.empty()) {
    std::lock_guard lock(mu_);
    const bool known = std::any_of(artifacts_.begin(), artifacts_.end(),
                                   [&](const Artifact& a) { return a.version.ArtifactID == artifact; });
    if (!known) return {404, Json{{"detail", fmt::format("Artifact '{}' not found", artifact)}}};
  }

  Vm vm;
  vm.public_id = NewPublicId();
  vm.job_group_id = NewJobGroupId();
  vm.alias = *alias;
  vm.dataset = *dataset;
  vm.service = service.value_or("");
  vm.artifact_id = artifact;
  vm.dataset_config = *config;
  vm.created_at = base::SystemClock::now();
  vm.created_steady = base::SteadyClock::now();
  vm.last_activity = vm.created_steady;
  vm.wait_time = wait_time.value_or(0);
  vm.sandbox_timeout = sandbox_timeout;
  vm.failures = script;
  // Each VM starts with sample state and one pending mutation, so a merged read shows
  // records.contacts as 49 where a plain read shows 48.
  vm.env_state = Json{{"job_group_id", vm.job_group_id},
                      {"public_id", vm.public_id},
                      {"dataset", vm.dataset},
                      {"records", Json{{"accounts", 12}, {"contacts", 48}}},
                      {"updated_at", Now()}};
  vm.env_mutations = Json::array({Json{{"path", "records.contacts"}, {"value", 49}}});
  auto op = ops_.Create("provision", vm.public_id);
  // The provisioning operation's correlation id is both kept on the VM and returned in the reply.
  vm.provision_correlation_id = op->CorrelationId();

  VmMachineConfig mc;
  mc.public_id = vm.public_id;
  mc.dir = base::JoinPath(options_.state_dir, "vms/" + vm.public_id);
  // An empty sshd path when the host cannot give VMs SSH.
  mc.sshd_path = host_.vm_ssh ? host_.sshd_path : "";
  mc.hub_cert_path = addr_.cert_path;
  mc.fail_docker_login = script.Has(FailPoint::kDockerLogin);
  mc.fail_docker_compose = script.Has(FailPoint::kDockerCompose);
  mc.private_home = host_.vm_ssh && host_.private_homes;
  mc.chown_to_vm_user = host_.root && host_.vm_uid != 0;
  mc.vm_uid = host_.vm_uid;
  mc.vm_gid = host_.vm_gid;
  auto machine = VmMachine::Prepare(mc);
  // When the machine cannot be prepared, the answer is 500 and the VM is never added to vms_.
  if (!machine) return {500, Json{{"error", "could not prepare the VM: " + machine.error().Message()}}};

  const std::string id = vm.public_id;
  Json reply = Json{{"job_public_id", id},
                    {"job_group_id", vm.job_group_id},
                    {"url", fmt::format("{}/vm/{}/", addr_.root_url, id)},
                    {"status", "provisioning"},
                    {"correlation_id", op->CorrelationId()}};
  {
    // The machine and the VM record are both registered before the provisioning thread starts, so
    // RunProvisioning finds them.
    std::lock_guard lock(machines_mu_);
    machines_[id] = std::shared_ptr<VmMachine>(std::move(*machine));
  }
  {
    std::lock_guard lock(mu_);
    vms_.emplace(id, std::move(vm));
    vm_order_.push_back(id);
  }
  Note(fmt::format("VM {} created (alias \"{}\", dataset \"{}\"{})", id, *alias, *dataset,
                   script.Empty() ? "" : ", scripted: " + base::Join(script.Words(), " ")));
  // Databases are provisioned before the reply, so they exist while the VM is still provisioning.
  ProvisionDatabases(id, *config, service.value_or(""));
  tasks_.Spawn([this, id, op] { RunProvisioning(id, op); });
  return {201, std::move(reply)};
}

// Four pauses of provision_time / 4 each, e.g. 750 ms for 3000 ms, spread the steps over about
// provision_time; every pause checks for a stop or a deletion. The scripted stall, failure and
// drop are applied after the last pause.
void PlatformCore::RunProvisioning(const std::string& id, std::shared_ptr<Operation> op) {
  const auto step = options_.provision_time / 4;
  FailureScript script;
  Json compute;
  std::string artifact;
  {
    // Everything needed is copied under mu_ so the lock is never held across the sleeps.
    std::lock_guard lock(mu_);
    const Vm* vm = FindVmLocked(id);
    if (vm == nullptr) return op->FailError("the VM was deleted");
    script = vm->failures;
    compute = vm->dataset_config.value("compute", Json::object());
    artifact = vm->artifact_id;
  }
  // False when the VM is gone or the platform stops; the stream then ends with an error.
  auto still_there = [&] {
    std::lock_guard lock(mu_);
    return FindVmLocked(id) != nullptr;
  };
  auto set_status = [&](const std::string& status, const std::string& detail) {
    std::lock_guard lock(mu_);
    if (Vm* vm = FindVmLocked(id)) {
      vm->status = status;
      vm->status_detail = detail;
      if (status == "running") {
        vm->ready_at = base::SystemClock::now();
        // Heartbeats start once the VM is there; the idle time counts from then.
        vm->last_activity = base::SteadyClock::now();
      }
    }
  };
  auto pause = [&] {
    if (!Sleep(step)) {
      op->FailError("the platform is stopping");
      return false;
    }
    if (!still_there()) {
      op->FailError("the VM was deleted while it was provisioned");
      return false;
    }
    return true;
  };

  op->Progress(fmt::format("Allocating VM resources: {} CPUs, {} MB memory, {} MB disk", compute.value("cpus", 0),
                           compute.value("memory", 0), compute.value("disk", 0)));
  if (!pause()) return;
  op->Progress(artifact.empty() ? "Booting VM from the base image" : "Booting VM from artifact " + artifact);
  if (!pause()) return;
  op->Progress("Starting SSH service");
  if (host_.vm_ssh) {
    std::shared_ptr<VmMachine> machine;
    {
      std::lock_guard lock(machines_mu_);
      auto it = machines_.find(id);
      if (it != machines_.end()) machine = it->second;
    }
    // A machine removed meanwhile counts as an sshd that could not start.
    auto started = machine ? machine->StartSshd(&children_) : base::Result<void>(base::Fail(base::Error("the VM is gone")));
    // A failed sshd marks the VM failed and keeps the reason in ssh_error for the observations.
    if (!started) {
      const std::string why = "VM provisioning failed: could not start sshd: " + started.error().Message();
      {
        std::lock_guard lock(mu_);
        if (Vm* vm = FindVmLocked(id)) vm->ssh_error = started.error().Message();
      }
      set_status("failed", why);
      Note(fmt::format("VM {}: {}", id, why));
      return op->FailError(why);
    }
    Note(fmt::format("VM {}: sshd listens on 127.0.0.1:{}", id, machine->SshPort()));
  } else {
    // Without VM SSH provisioning goes on and the VM still turns running; the first host problem,
    // if any, is the reason shown.
    const std::string why = host_.problems.empty() ? "no sshd" : host_.problems.front();
    {
      std::lock_guard lock(mu_);
      if (Vm* vm = FindVmLocked(id)) vm->ssh_error = why;
    }
    op->Progress("⚠️ This local platform gives VMs no SSH: " + why);
  }
  if (!pause()) return;
  op->Progress("Preparing databases");
  if (!pause()) return;

  // A stall ends the stream without calling set_status, so the VM stays "provisioning".
  if (script.Has(FailPoint::kProvisionStall)) {
    op->Progress("Waiting for the VM agent...");
    Note(fmt::format("VM {}: provisioning stream stalls (scripted)", id));
    return op->End(StreamEnd::kStall);
  }
  if (script.Has(FailPoint::kProvision)) {
    const std::string why = "VM provisioning failed (local platform: scripted failure fail-provision)";
    set_status("failed", why);
    Note(fmt::format("VM {}: {}", id, why));
    return op->FailError(why);
  }
  // The status turns running before the drop check, so a dropped stream still leaves a usable VM.
  set_status("running", "");
  if (script.Has(FailPoint::kProvisionDrop)) {
    Note(fmt::format("VM {}: provisioning stream dropped (scripted)", id));
    return op->End(StreamEnd::kDrop);
  }
  Note(fmt::format("VM {} is ready", id));
  op->Complete("VM is ready");
}

// Checks that the VM runs, applies scripted failures, authorizes the key, records the setup,
// replaces the dataset configuration and reprovisions databases. It answers 202 at once and
// completes the operation on a task thread after provision_time / 8, e.g. 375 ms for 3000 ms.
Reply PlatformCore::SetupSandbox(const std::string& public_id, const Json& body) {
  if (!body.is_object()) return NotADict();
  Json errors = Json::array();
  const auto dataset = StringField(body, "dataset", errors, true);
  const auto config = ConfigField(body, "tavro_dataset_config", errors);
  const auto key = StringField(body, "ssh_public_key", errors, false);
  // An empty key is accepted and means no key is installed.
  if (key && !key->empty() && !IsPlainPublicKeyLine(*key)) {
    errors.push_back(FieldError("ssh_public_key", "not an OpenSSH public key line", "value_error"));
  }
  if (!errors.empty()) return Invalid(std::move(errors));

  std::string service;
  bool fails_late = false;
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return {404, Json{{"error", fmt::format("VM {} not found", public_id)}}};
    if (vm->status != "running") {
      return {409, Json{{"error", fmt::format("VM {} is not ready (status: {})", public_id, vm->status)}}};
    }
    // The setup's dataset name can add failure words on top of the VM's own.
    const FailureScript script = vm->failures.With(FailureScript::Parse({*dataset}));
    service = vm->service;
    if (auto r = ScriptedFailure(script, FailPoint::kSetup, 400, "Sandbox setup failed", false)) return *r;
    // fail-setup-run lets the request be accepted and fails the operation later on its task
    // thread.
    fails_late = script.Has(FailPoint::kSetupRun);
  }
  std::shared_ptr<VmMachine> machine;
  {
    std::lock_guard lock(machines_mu_);
    if (auto it = machines_.find(public_id); it != machines_.end()) machine = it->second;
  }
  if (key && !key->empty()) {
    // The machine is needed only to install a key; a setup without a key goes on even without one.
    if (!machine) return {404, Json{{"error", fmt::format("VM {} not found", public_id)}}};
    if (auto r = machine->AuthorizeKey("tavro", *key); !r) return {500, Json{{"error", r.error().Message()}}};
  }
  auto op = ops_.Create("setup", public_id);
  {
    std::lock_guard lock(mu_);
    if (Vm* vm = FindVmLocked(public_id)) {
      vm->setups.push_back(Json{{"at", Now()},
                                {"dataset", *dataset},
                                {"ssh_key", key ? KeySummary(*key) : ""},
                                {"correlation_id", op->CorrelationId()}});
      vm->setup_correlation_ids.push_back(op->CorrelationId());
      // Each setup replaces the stored configuration, so VmJson shows the latest one.
      vm->dataset_config = *config;
    }
  }
  ProvisionDatabases(public_id, *config, service);
  Note(fmt::format("VM {}: set up for dataset \"{}\"", public_id, *dataset));
  const std::string ds = *dataset;
  const bool with_key = key && !key->empty();
  tasks_.Spawn([this, op, ds, with_key, fails_late, public_id] {
    op->Progress(fmt::format("Applying dataset \"{}\"", ds));
    if (with_key) op->Progress("Installing the SSH key for tavro");
    if (!Sleep(options_.provision_time / 8)) return op->FailError("the platform is stopping");
    if (fails_late) {
      Note(fmt::format("VM {}: setup fails late (scripted)", public_id));
      return op->FailError("dataset could not be applied (local platform: scripted failure fail-setup-run)");
    }
    op->Complete("Sandbox ready");
  });
  return {202, Json{{"correlation_id", op->CorrelationId()}, {"status", "accepted"}}};
}

// Adds a key for root without any operation: the key is required, installed before the answer, and
// the timeout is only recorded. Its errors use "detail", unlike SetupSandbox's "error".
Reply PlatformCore::SetupRootAccess(const std::string& public_id, const Json& body) {
  if (!body.is_object()) return NotADict();
  Json errors = Json::array();
  const auto key = StringField(body, "ssh_public_key", errors, true);
  const auto timeout = IntField(body, "timeout", errors);
  if (key && !IsPlainPublicKeyLine(*key)) {
    errors.push_back(FieldError("ssh_public_key", "not an OpenSSH public key line", "value_error"));
  }
  if (!errors.empty()) return Invalid(std::move(errors));
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return {404, Json{{"detail", fmt::format("VM {} not found", public_id)}}};
    if (vm->status != "running") {
      return {409, Json{{"detail", fmt::format("VM {} is not ready (status: {})", public_id, vm->status)}}};
    }
    // A scripted 403, the default for fail-root, answers the organization refusal text; any other
    // scripted status goes through ScriptedFailure below.
    const auto status = vm->failures.Status(FailPoint::kRoot, 403);
    if (status && *status == 403) {
      Note(fmt::format("VM {}: root access refused (scripted)", public_id));
      return {403, Json{{"detail",
                         "Root SSH access is only available to authorized organizations "
                         "(local platform: scripted failure fail-root)"}}};
    }
    if (auto r = ScriptedFailure(vm->failures, FailPoint::kRoot, 403, "Root SSH access setup failed", true)) return *r;
  }
  std::shared_ptr<VmMachine> machine;
  {
    std::lock_guard lock(machines_mu_);
    if (auto it = machines_.find(public_id); it != machines_.end()) machine = it->second;
  }
  if (!machine) return {404, Json{{"detail", fmt::format("VM {} not found", public_id)}}};
  if (auto r = machine->AuthorizeKey("root", *key); !r) return {500, Json{{"detail", r.error().Message()}}};
  {
    std::lock_guard lock(mu_);
    if (Vm* vm = FindVmLocked(public_id)) {
      vm->root_access.push_back(Json{{"at", Now()}, {"ssh_key", KeySummary(*key)}, {"timeout", timeout ? Json(*timeout) : Json(nullptr)}});
    }
  }
  Note(fmt::format("VM {}: root access granted", public_id));
  return {200, Json{{"status", "ok"}, {"message", "Root SSH access granted"}}};
}

// Looks the VM up by job group id; each heartbeat is counted, logged and resets last_activity, the
// start of the idle time. The reply gives the idle timeout in seconds, e.g. 600 for ten minutes.
Reply PlatformCore::Heartbeat(const std::string& job_group_id) {
  std::lock_guard lock(mu_);
  Vm* vm = FindGroupLocked(job_group_id);
  if (vm == nullptr) return {404, Json{{"detail", fmt::format("Environment {} not found", job_group_id)}}};
  // A scripted refusal neither counts as a heartbeat nor resets the idle time.
  if (auto r = ScriptedFailure(vm->failures, FailPoint::kHeartbeat, 400, "Heartbeat refused", true)) return *r;
  vm->heartbeats++;
  vm->last_heartbeat = base::SystemClock::now();
  vm->last_activity = base::SteadyClock::now();
  heartbeats_.push_back(Json{{"job_group_id", job_group_id}, {"public_id", vm->public_id}, {"at", IsoTimeMillis(*vm->last_heartbeat)}});
  return {200, Json{{"status", "ok"},
                    {"job_group_id", job_group_id},
                    {"idle_timeout_seconds", std::chrono::duration<double>(options_.idle_timeout).count()}}};
}

Reply PlatformCore::DeleteVm(const std::string& public_id) {
  // Every request is noted with its answer, refusals and requests left unanswered too.
  auto record = [](Vm& vm, Json status) {
    vm.delete_requests.push_back(Json{{"at", IsoTimeMillis(base::SystemClock::now())}, {"status", std::move(status)}});
  };
  // The stall is decided under mu_ but the wait happens outside it, so other requests keep being
  // served.
  bool stall = false;
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return {404, Json{{"detail", fmt::format("VM {} not found", public_id)}}};
    stall = vm->failures.Has(FailPoint::kDeleteStall);
    // The first deletion is refused only while no request has been recorded; since every request
    // is recorded, a second call goes on to the usual checks.
    if (!stall && vm->failures.Has(FailPoint::kDeleteOnce) && vm->delete_requests.empty()) {
      Note(fmt::format("VM {}: first deletion refused (scripted fail-delete-once)", public_id));
      record(*vm, 409);
      return {409, Json{{"detail", "VM deletion refused (local platform: scripted failure fail-delete-once)"}}};
    }
    if (!stall) {
      if (auto r = ScriptedFailure(vm->failures, FailPoint::kDelete, 409, "VM deletion refused", true)) {
        record(*vm, r->status);
        return *r;
      }
      // The success is recorded before removal, while the lock is still held.
      record(*vm, 200);
    } else {
      record(*vm, nullptr);
    }
  }
  if (stall) {
    Note(fmt::format("VM {}: deletion request left unanswered (scripted fail-delete-stall)", public_id));
    // Holds the request until the platform stops; the client's own deadline ends it.
    (void)Sleep(std::chrono::hours(24));
    // Reached only when the platform stops; a stalled deletion never removes the VM.
    return {503, Json{{"detail", "the platform is stopping"}}};
  }
  // False when the VM vanished between the check above and this call.
  if (!RemoveVm(public_id, "api")) return {404, Json{{"detail", fmt::format("VM {} not found", public_id)}}};
  return {200, Json{{"status", "deleted"}, {"public_id", public_id}}};
}

// Validates the request, checks that the VM runs, applies scripted failures or holds, finds or
// adds the catalogue entry, then stores the artifact at once. The operation completes before the
// 202 answer.
Reply PlatformCore::Snapshot(const std::string& public_id, const Json& body, bool checkpoint) {
  if (!body.is_object()) return NotADict();
  auto req = sdk::DecodeJSONValue<sdk::CreateSnapshotRequest>(body);
  if (!req) return Invalid(Json::array({Json{{"loc", Json::array({"body"})}, {"msg", req.error().Message()}, {"type", "value_error"}}}));
  // A given git hash must be 4 to 64 hex characters, e.g. "abc" is refused and "abcd" accepted; an
  // empty hash skips the check.
  if (!req->GitHash.empty() && (req->GitHash.size() < 4 || req->GitHash.size() > 64 || !IsHexText(req->GitHash))) {
    return Invalid(Json::array({FieldError("git_hash", "not a commit hash", "value_error")}));
  }
  if (!req->DatasetConfig.empty()) {
    // The YAML must decode, yet the artifact keeps the raw text.
    if (auto decoded = sdk::DecodeDatasetYAML(req->DatasetConfig); !decoded) {
      return Invalid(Json::array({FieldError("tavro_config", "not a dataset configuration: " + decoded.error().Message(), "value_error")}));
    }
  }
  const char* kind = checkpoint ? "checkpoint" : "snapshot";
  std::string service, vm_dataset;
  bool stall = false;
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return {404, Json{{"detail", fmt::format("VM {} not found", public_id)}}};
    if (vm->status != "running") {
      return {409, Json{{"detail", fmt::format("VM {} is not running (status: {})", public_id, vm->status)}}};
    }
    const FailureScript script = vm->failures.With(FailureScript::Parse({req->Dataset}));
    if (auto r = ScriptedFailure(script, checkpoint ? FailPoint::kCheckpoint : FailPoint::kSnapshot, 400,
                                 checkpoint ? "Checkpoint failed" : "Snapshot failed", true)) {
      return *r;
    }
    stall = script.Has(checkpoint ? FailPoint::kCheckpointStall : FailPoint::kSnapshotStall);
    // A held request is recorded with a null artifact id so the observations show it.
    if (stall) vm->snapshots.push_back(Json{{"kind", kind}, {"artifact_id", nullptr}, {"held", true}, {"at", Now()}});
    // The request's service wins over the VM's; when both are empty the request is refused after
    // the stall check.
    service = req->Service.empty() ? vm->service : req->Service;
    // A VM without a dataset is treated as "base".
    vm_dataset = vm->dataset.empty() ? "base" : vm->dataset;
  }
  if (stall) {
    // A platform that took the request and never answers: the client's deadline decides.
    Note(fmt::format("VM {}: {} request held without an answer (scripted fail-{}-stall)", public_id, kind, kind));
    // Sleeps in one-hour slices until Sleep reports the stop.
    while (Sleep(std::chrono::hours(1))) {
    }
    return {503, Json{{"detail", "the platform is stopping"}}};
  }
  if (service.empty()) return Invalid(Json::array({FieldError("service", "field required", "value_error.missing")}));

  std::string simulator;
  bool added = false;
  {
    std::lock_guard lock(mu_);
    // Names are compared ignoring case, and a matching entry's own spelling becomes the simulator
    // name.
    auto it = std::find_if(simulators_.begin(), simulators_.end(), [&](const auto& s) { return base::EqualFold(s.Name, service); });
    if (it == simulators_.end()) {
      if (!IsSafeName(service)) return Invalid(Json::array({FieldError("service", "not a valid simulator name", "value_error")}));
      // A first snapshot of a new service starts its catalogue entry, as publishing does.
      sdk::SimulatorListItem item;
      // The new id is one above the highest existing id, or 1 in an empty catalogue.
      for (const auto& s : simulators_) item.ID = std::max(item.ID, s.ID);
      item.ID += 1;
      item.Name = service;
      item.Enabled = true;
      item.SimType = "web";
      item.VersionTag = "latest";
      simulators_.push_back(item);
      simulator = service;
      added = true;
    } else {
      simulator = it->Name;
    }
  }
  if (added) Note(fmt::format("simulator \"{}\" added to the catalogue by a {}", simulator, kind));
  // The hash is looked up in lower case; no hash gives null rather than false.
  const std::optional<bool> hash_known =
      req->GitHash.empty() ? std::nullopt : std::optional<bool>(hub_->HasCommit(simulator, base::ToLowerASCII(req->GitHash)));

  auto op = ops_.Create(kind, public_id);
  Artifact a;
  a.simulator = simulator;
  a.kind = kind;
  a.public_id = public_id;
  a.service = service;
  a.git_hash = req->GitHash;
  a.git_hash_in_hub = hash_known;
  a.tavro_config = req->DatasetConfig;
  a.flows = req->Flows;
  a.internal_app_port = req->InternalAppPort;
  a.messaging_port = req->MessagingPort;
  a.correlation_id = op->CorrelationId();
  a.version.ArtifactID = NewArtifactId();
  // The request's dataset wins; otherwise the VM's dataset, prefixed "ckpt-" for a checkpoint,
  // e.g. a VM with no dataset gives "base" or "ckpt-base".
  a.version.Dataset = !req->Dataset.empty() ? req->Dataset : checkpoint ? "ckpt-" + vm_dataset : vm_dataset;
  a.version.CreatedAt = Now();
  a.s3_uri = fmt::format("s3://tavro-local-artifacts/{}/{}.tar.gz", simulator, a.version.ArtifactID);
  {
    std::lock_guard lock(mu_);
    // The version counts earlier artifacts of the same simulator, so its third artifact is "v3";
    // counting and storing share one lock, so concurrent snapshots get distinct numbers.
    const auto n = std::count_if(artifacts_.begin(), artifacts_.end(), [&](const Artifact& x) { return x.simulator == simulator; });
    a.version.Version = fmt::format("v{}", n + 1);
    if (Vm* vm = FindVmLocked(public_id)) {
      vm->snapshots.push_back(Json{{"kind", kind}, {"artifact_id", a.version.ArtifactID}, {"at", a.version.CreatedAt}});
    }
    artifacts_.push_back(a);
  }
  op->Progress(checkpoint ? "Saving the VM's state" : "Stopping services and saving the VM");
  op->Complete(fmt::format("Artifact {} stored", a.version.ArtifactID));
  Note(fmt::format("VM {}: {} {} of {} (dataset \"{}\")", public_id, kind, a.version.ArtifactID, simulator, a.version.Dataset));

  sdk::CreateSnapshotResponse resp;
  resp.ArtifactId = a.version.ArtifactID;
  resp.Status = "completed";
  resp.Timestamp = a.version.CreatedAt;
  resp.CorrelationId = op->CorrelationId();
  resp.S3Uri = a.s3_uri;
  resp.GitHash = a.git_hash;
  return {202, sdk::EncodeJSONValue(resp)};
}

// Starts a worker operation on a running VM and answers 202 at once; a task thread reports
// progress after provision_time / 4 and then completes or fails it.
Reply PlatformCore::StartWorker(const std::string& public_id, const Json& body) {
  if (!body.is_object()) return NotADict();
  Json errors = Json::array();
  (void)StringField(body, "dataset", errors, true);
  if (!errors.empty()) return Invalid(std::move(errors));
  auto req = sdk::DecodeJSONValue<sdk::StartWorkerRequest>(body);
  if (!req) return Invalid(Json::array({Json{{"loc", Json::array({"body"})}, {"msg", req.error().Message()}, {"type", "value_error"}}}));
  FailureScript script;
  {
    std::lock_guard lock(mu_);
    Vm* vm = FindVmLocked(public_id);
    if (vm == nullptr) return {404, Json{{"detail", fmt::format("VM {} not found", public_id)}}};
    if (vm->status != "running") {
      return {409, Json{{"detail", fmt::format("VM {} is not running (status: {})", public_id, vm->status)}}};
    }
    // The script is kept for use after the lock, where it decides the late failure.
    script = vm->failures.With(FailureScript::Parse({req->Dataset}));
    if (auto r = ScriptedFailure(script, FailPoint::kWorker, 400, "Worker start refused", true)) return *r;
  }
  auto op = ops_.Create("worker", public_id);
  {
    std::lock_guard lock(mu_);
    if (Vm* vm = FindVmLocked(public_id)) {
      vm->workers.push_back(Json{{"at", Now()},
                                 {"service", req->Service},
                                 {"dataset", req->Dataset},
                                 {"timeout", req->Timeout ? Json(*req->Timeout) : Json(nullptr)},
                                 {"with_config", req->TavroDatasetConfig.has_value()},
                                 {"correlation_id", op->CorrelationId()}});
    }
  }
  Note(fmt::format("VM {}: worker started for dataset \"{}\"", public_id, req->Dataset));
  const bool fails = script.Has(FailPoint::kWorkerRun);
  const std::string ds = req->Dataset;
  tasks_.Spawn([this, op, ds, fails] {
    op->Progress(fmt::format("Starting worker for dataset \"{}\"", ds));
    if (!Sleep(options_.provision_time / 4)) return op->FailError("the platform is stopping");
    op->Progress("Worker connected to the VM");
    // fail-worker-run reports the connection first and then ends the operation with FailFinal.
    if (fails) return op->FailFinal("worker failed to start (local platform: scripted failure fail-worker-run)");
    op->Complete("Worker running");
  });
  return {202, Json{{"status", "starting"}, {"timestamp", Now()}, {"correlation_id", op->CorrelationId()}}};
}

// With no query value the state and mutations are cleared; otherwise the stored state is returned,
// merged with the pending mutations when asked. Only the exact texts "true" and "false" are
// accepted, e.g. "True" or "1" get 422.
Reply PlatformCore::EnvState(const std::string& job_group_id, const std::optional<std::string>& merge_mutations) {
  std::lock_guard lock(mu_);
  Vm* vm = FindGroupLocked(job_group_id);
  if (vm == nullptr) return {404, Json{{"detail", fmt::format("Environment {} not found", job_group_id)}}};
  if (auto r = ScriptedFailure(vm->failures, FailPoint::kState, 400, "Environment state unavailable", true)) return *r;
  if (!merge_mutations) {
    // The request made just before a snapshot: the job group's state is emptied.
    vm->env_state = Json::object();
    vm->env_mutations = Json::array();
    vm->env_clears++;
    Note(fmt::format("environment state of {} cleared", job_group_id));
    return {200, Json{{"status", "cleared"}, {"job_group_id", job_group_id}}};
  }
  if (*merge_mutations != "true" && *merge_mutations != "false") {
    return Invalid(Json::array({Json{{"loc", Json::array({"query", "merge_mutations"})},
                                     {"msg", "value could not be parsed to a boolean"},
                                     {"type", "type_error.bool"}}}));
  }
  // The merge works on a copy, so stored state never changes and repeated reads give the same
  // answer.
  Json state = vm->env_state;
  if (*merge_mutations == "true") {
    for (const auto& m : vm->env_mutations) {
      Json* at = &state;
      // Each dotted path walks into objects, replacing a non-object step with an empty object, and
      // sets the last part, e.g. "records.contacts" with 49 sets state.records.contacts to 49; a
      // mutation without a value sets null.
      const auto parts = base::Split(m.value("path", ""), ".");
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!(*at)[parts[i]].is_object()) (*at)[parts[i]] = Json::object();
        at = &(*at)[parts[i]];
      }
      (*at)[parts.back()] = m.contains("value") ? m["value"] : Json(nullptr);
    }
  }
  // Only reads are counted here; clears have their own counter.
  vm->env_reads++;
  return {200, Json{{"data", Json{{"state", std::move(state)},
                                  {"job_group_id", job_group_id},
                                  {"merge_mutations", *merge_mutations == "true"}}}}};
}

}  // namespace tavro::local_platform
