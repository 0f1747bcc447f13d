/*
 * Runs the machinery shared by every database server. A background worker, started on first
 * demand, launches the server through the subclass's StartServer and then drains a queue of per-VM
 * jobs that make or drop accounts. ProvisionVm and DropVm change the per-VM entries under mu_ and
 * queue jobs. WaitVm and the worker meet on cv_, and a generation counter lets a job mark its
 * entry done only when no newer request arrived while it ran. CancelWaits and Shutdown set
 * stopping_ and cancel the shared context; Shutdown then joins the worker before StopServer.
 */
#include "local-platform/database_engine.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "local-platform/host_support.hpp"
#include "local-platform/net_util.hpp"
#include "local-platform/random_ids.hpp"

namespace tavro::local_platform {
namespace {

const char* StateName(DatabaseEngine::State s) {
  switch (s) {
    case DatabaseEngine::State::kStopped: return "stopped";
    case DatabaseEngine::State::kStarting: return "starting";
    case DatabaseEngine::State::kReady: return "ready";
    case DatabaseEngine::State::kFailed: return "failed";
  }
  return "";
}

// The end of a long program output or log, where the reason usually stands.
std::string Tail(std::string_view text) {
  // Keeps only the last 600 characters after trimming; for example, a 1,000-character output
  // yields characters 400 through 999.
  constexpr std::size_t kShown = 600;
  const std::string trimmed = base::Trim(text);
  return trimmed.size() > kShown ? trimmed.substr(trimmed.size() - kShown) : trimmed;
}

base::Result<void> CopyTree(const std::string& from, const std::string& to, const base::Context& ctx) {
  base::Command cp;
  cp.args = {"cp", "-a", "--", from, to};
  cp.timeout = kDatabaseSetupDeadline;
  auto r = base::Run(cp, ctx);
  if (!r) return base::Fail(r.error());
  if (!r->status.Success()) return base::Failf("cp {} {}: {}", from, to, base::Trim(r->output));
  return {};
}

}  // namespace

DatabaseEngine::DatabaseEngine(DatabaseEngineConfig config) : config_(std::move(config)) {
  // stop_ctx_ stays live until cancel_ runs in CancelWaits or Shutdown, so every setup command and
  // copy run under it is ended at shutdown.
  std::tie(stop_ctx_, cancel_) = base::Context::WithCancel(base::Context{});
}

DatabaseEngine::~DatabaseEngine() {
  // Subclasses call Shutdown in their destructors, while their members still exist.
}

base::Result<DatabaseEngine::RunAsIds> DatabaseEngine::PrepareStateDir(const char* package) {
  const std::string& dir = config_.state_dir;
  // Without run_as, the server runs as this process's effective user and group.
  RunAsIds ids{::geteuid(), ::getegid()};
  if (!config_.run_as.empty()) {
    const struct passwd* pw = ::getpwnam(config_.run_as.c_str());
    if (pw == nullptr) return base::Failf("the system user \"{}\" is missing (install {})", config_.run_as, package);
    ids = RunAsIds{pw->pw_uid, pw->pw_gid};
    // A non-empty answer is a reason the named user cannot reach the state directory's parent, and
    // it becomes the error.
    if (const auto why = CheckReachableByOthers(base::DirName(dir), "the user " + config_.run_as); !why.empty()) {
      return base::Failf("{}", why);
    }
  }
  (void)base::RemoveAll(base::JoinPath(dir, "data"));
  // The parents stay enterable for the server's user; its own directory is private.
  if (auto r = base::MkdirAll(base::DirName(dir), 0755); !r) return base::Fail(r.error());
  // The engine's directory is 0700 and is then handed to the server's user, so only that user can
  // enter it.
  if (auto r = base::MkdirAll(dir, 0700); !r) return base::Fail(r.error());
  if (::chown(dir.c_str(), ids.uid, ids.gid) != 0) return base::Fail(base::ErrnoError("chown " + dir, errno));
  return ids;
}

base::Result<std::string> DatabaseEngine::SocketDir(const std::string& preferred, std::size_t room,
                                                    const char* temp_prefix, RunAsIds ids) const {
  std::string dir = preferred;
  // Socket paths must fit within `room`; a preferred directory longer than that is replaced by a
  // fresh temporary one.
  if (dir.size() > room) {
    auto tmp = base::MakeTempDir(temp_prefix);
    if (!tmp) return base::Fail(tmp.error());
    dir = *tmp;
  }
  if (auto r = base::MkdirAll(dir, 0700); !r) return base::Fail(r.error());
  if (::chown(dir.c_str(), ids.uid, ids.gid) != 0) return base::Fail(base::ErrnoError("chown " + dir, errno));
  return dir;
}

base::Result<void> DatabaseEngine::RunDataDirInit(const base::Command& command, const char* what) const {
  base::Command bounded = command;
  // Any timeout the caller set is replaced by the setup deadline, and the run ends early if
  // stop_ctx_ is cancelled.
  bounded.timeout = kDatabaseSetupDeadline;
  auto r = base::Run(bounded, stop_ctx_);
  if (!r) return base::FailWrapped(r.error(), "{}: {}", what, r.error());
  if (!r->status.Success()) return base::Failf("{}: {}: {}", what, r->status.Text(), Tail(r->output));
  return {};
}

base::Result<int> DatabaseEngine::LaunchServer(const ServerLaunch& launch, std::unique_ptr<Child>& server) {
  auto port = FreeLoopbackPort();
  if (!port) return base::Fail(port.error());
  auto child = Child::Start(launch.spec(*port), config_.registry);
  if (!child) return base::Fail(child.error());
  server = std::move(*child);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms and gives up in one of three ways: the server exited (the tail of its log is
  // reported), the platform is stopping, or 60 seconds have passed.
  while (!launch.answers(*port)) {
    if (!server->Running()) {
      auto log = base::ReadFile(launch.log_path);
      return base::Failf("{} ended ({}): {}", launch.name, server->ExitText(), log ? Tail(*log) : "");
    }
    if (Stopping()) return base::Failf("the platform is stopping");
    if (std::chrono::steady_clock::now() > until) return base::Failf("{} did not answer within 60 seconds", launch.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return *port;
}

bool DatabaseEngine::Stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void DatabaseEngine::EnsureStarted() {
  std::lock_guard lock(mu_);
  // Only a call made in kStopped starts the worker; once the state is kFailed, later calls do
  // nothing, so a failed server is not retried.
  if (state_ != State::kStopped || stopping_) return;
  state_ = State::kStarting;
  worker_ = std::thread([this] { Run(); });
}

DatabaseEngine::State DatabaseEngine::CurrentState() const {
  std::lock_guard lock(mu_);
  return state_;
}

int DatabaseEngine::Port() const {
  std::lock_guard lock(mu_);
  return state_ == State::kReady ? port_ : 0;
}

std::string DatabaseEngine::PasswordFile(const std::string& public_id) const {
  return base::JoinPath(config_.state_dir, "passwords/" + public_id);
}

void DatabaseEngine::ProvisionVm(const std::string& public_id, const std::vector<DbAccount>& accounts) {
  for (const auto& a : accounts) {
    if (!a.vm_own) continue;
    // Every vm_own account of one VM writes the same file, so when there are several, the password
    // written last remains.
    const std::string file = PasswordFile(public_id);
    // The server's user must still pass through the parents.
    (void)base::MkdirAll(base::DirName(config_.state_dir), 0755);
    (void)base::MkdirAll(base::DirName(file), 0700);
    (void)base::WriteFileAtomic(file, a.password + "\n", 0600);
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    auto& entry = vms_[public_id];
    // Nothing is new when the entry is not dropped and each requested account already appears in
    // it exactly, password included.
    const bool nothing_new = !entry.dropped && std::all_of(accounts.begin(), accounts.end(), [&](const DbAccount& a) {
      return std::find(entry.accounts.begin(), entry.accounts.end(), a) != entry.accounts.end();
    });
    // A fresh entry with an empty account list still queues a job, so WaitVm can see it done; an
    // identical repeat of a known request returns without bumping the generation.
    if (nothing_new && !entry.accounts.empty()) return;
    for (const auto& a : accounts) {
      // The same login and database again: the newest password wins.
      auto same = std::find_if(entry.accounts.begin(), entry.accounts.end(),
                               [&](const DbAccount& e) { return e.user == a.user && e.database == a.database; });
      if (same == entry.accounts.end()) {
        entry.accounts.push_back(a);
      } else {
        *same = a;
      }
    }
    // Clearing done and bumping the generation means a job already running for older accounts
    // leaves done false, so WaitVm waits for this request.
    entry.done = false;
    entry.dropped = false;
    entry.error.clear();
    ++entry.generation;
    // The job carries only the VM's id; the worker reads the entry's current accounts when it
    // takes the job.
    queue_.push_back({public_id, false, {}});
  }
  cv_.notify_all();
  EnsureStarted();
}

base::Result<void> DatabaseEngine::WaitVm(const std::string& public_id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto it = vms_.find(public_id);
  // An unknown or dropped VM fails at once instead of waiting out the timeout.
  if (it == vms_.end() || it->second.dropped) return base::Failf("the VM has no {} databases", Kind());
  // Wakes on done, server failure or stopping; after a timeout, the checks below tell which of
  // these holds, with server failure reported first.
  cv_.wait_for(lock, timeout, [&] { return it->second.done || state_ == State::kFailed || stopping_; });
  if (state_ == State::kFailed) return base::Failf("the {} server did not start: {}", Kind(), error_);
  if (stopping_) return base::Failf("the platform is stopping");
  if (!it->second.done) return base::Failf("the {} server is still starting", Kind());
  if (!it->second.error.empty()) return base::Failf("the VM's {} databases could not be made: {}", Kind(), it->second.error);
  return {};
}

bool DatabaseEngine::Knows(const std::string& public_id) const {
  std::lock_guard lock(mu_);
  auto it = vms_.find(public_id);
  return it != vms_.end() && !it->second.dropped;
}

void DatabaseEngine::DropVm(const std::string& public_id) {
  {
    std::lock_guard lock(mu_);
    auto it = vms_.find(public_id);
    if (it == vms_.end() || it->second.dropped) return;
    it->second.dropped = true;
    // Only the VM's own accounts are dropped; shared logins and databases stay in the server.
    std::vector<DbAccount> own;
    for (const auto& a : it->second.accounts) {
      if (a.vm_own) own.push_back(a);
    }
    // A drop goes through the same queue, so it runs after any make job queued earlier for this
    // VM.
    queue_.push_back({public_id, true, std::move(own)});
  }
  cv_.notify_all();
  (void)base::RemoveFile(PasswordFile(public_id));
}

void DatabaseEngine::Run() {
  // StartServer can take long; it runs on the worker thread, and waiters learn its outcome through
  // cv_ below.
  auto port = StartServer();
  {
    std::lock_guard lock(mu_);
    if (port) {
      state_ = State::kReady;
      port_ = *port;
    } else {
      state_ = State::kFailed;
      error_ = port.error().Message();
    }
  }
  cv_.notify_all();
  // After a failed start the worker ends, and queued jobs are never run; WaitVm reports the start
  // error instead.
  if (!port) return;
  while (true) {
    Job job;
    std::vector<DbAccount> accounts;
    int generation = 0;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // stopping_ is checked before the queue, so jobs still queued at shutdown are abandoned.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (!job.drop) {
        auto& entry = vms_[job.public_id];
        // Two ProvisionVm calls queue two jobs: the first job makes both calls' accounts and marks
        // the entry done, and the second is then skipped here.
        if (entry.dropped || entry.done) continue;
        // Only what is new: a repeated request neither remakes nor refills anything.
        for (const auto& a : entry.accounts) {
          // Accounts are compared whole, so a changed password counts as new and is passed to
          // MakeAccounts again.
          if (std::find(entry.made.begin(), entry.made.end(), a) == entry.made.end()) accounts.push_back(a);
        }
        generation = entry.generation;
      }
    }
    if (job.drop) {
      // Drop errors are ignored; the entry stays marked dropped either way.
      for (const auto& a : job.drop_accounts) (void)DropAccount(a);
      continue;
    }
    // Accounts are made without the lock, so provisioning, waits and status calls go on meanwhile.
    auto made = MakeAccounts(job.public_id, accounts);
    {
      std::lock_guard lock(mu_);
      auto& entry = vms_[job.public_id];
      // Successful accounts are recorded even when a newer request arrived, so the newer job does
      // not make them again.
      if (made) entry.made.insert(entry.made.end(), accounts.begin(), accounts.end());
      // A different generation means ProvisionVm ran during MakeAccounts; done stays false, and
      // the job it queued finishes the entry.
      if (entry.generation == generation) {
        entry.done = true;
        entry.error = made ? "" : made.error().Message();
      }
    }
    cv_.notify_all();
  }
}

Json DatabaseEngine::Status() const {
  std::lock_guard lock(mu_);
  Json s = Json::object();
  s["kind"] = Kind();
  s["state"] = StateName(state_);
  s["port"] = state_ == State::kReady ? port_ : 0;
  s["vm_port"] = VmPort();
  if (!error_.empty()) s["error"] = error_;
  return s;
}

Json DatabaseEngine::VmDatabases(const std::string& public_id, bool live) {
  std::vector<DbAccount> accounts;
  std::string error;
  bool done = false;
  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    auto it = vms_.find(public_id);
    if (it == vms_.end()) return Json::array();
    accounts = it->second.accounts;
    error = it->second.error;
    dropped = it->second.dropped;
    // A dropped VM never reads as done, so none of its accounts can show as ready.
    done = it->second.done && !dropped;
  }
  Json out = Json::array();
  for (const auto& a : accounts) {
    Json d = Json::object();
    d["engine"] = Kind();
    d["vm_port"] = VmPort();
    d["user"] = a.user;
    d["database"] = a.database;
    d["vm_own"] = a.vm_own;
    if (a.vm_own && !dropped) d["password_file"] = PasswordFile(public_id);
    // Dropped VMs show own accounts as "dropped" and shared ones as "kept"; otherwise any error
    // gives "failed", then done gives "ready", else "pending".
    d["state"] = dropped ? (a.vm_own ? "dropped" : "kept") : !error.empty() ? "failed" : done ? "ready" : "pending";
    if (!error.empty()) d["error"] = error;
    // Live row counts are asked for only for ready accounts that have a database, and they are
    // queried outside the lock.
    if (live && done && error.empty() && !a.database.empty()) {
      auto rows = CountAuditRows(a.database);
      if (rows) {
        d["audit_log_rows"] = *rows;
      } else {
        d["audit_log_rows"] = nullptr;
        d["audit_log_error"] = rows.error().Message();
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

void DatabaseEngine::CancelWaits() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Wakes waiters and aborts long commands but does not join the worker; Shutdown does that.
  cancel_();
  cv_.notify_all();
}

void DatabaseEngine::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // A second call returns here, so calling Shutdown again, as subclass destructors do, is
    // harmless.
    if (shut_down_) return;
    shut_down_ = true;
    stopping_ = true;
  }
  cancel_();
  cv_.notify_all();
  // The worker is joined first, so StopServer runs only after the worker has left StartServer or
  // its job loop.
  if (worker_.joinable()) worker_.join();
  StopServer();
}

base::Result<void> DatabaseEngine::PrepareDataDir(const std::string& data_dir, const std::string& key,
                                                  const std::function<base::Result<void>()>& init) {
  const std::string cached = config_.cache_dir.empty() ? "" : base::JoinPath(config_.cache_dir, key);
  if (!cached.empty() && base::IsDir(cached)) {
    // A failed copy removes the partial directory and falls back to making it with `init`.
    if (CopyTree(cached, data_dir, stop_ctx_)) return {};
    (void)base::RemoveAll(data_dir);  // a broken copy is made afresh below
  }
  if (auto r = init(); !r) return r;
  // Caching is best effort: if the cache directory cannot be made or the copy fails, the data
  // directory is still returned as ready.
  if (!cached.empty() && base::MkdirAll(config_.cache_dir, 0700)) {
    // Copied under a private name and renamed, so a reader never sees half a template
    // and two platforms filling the cache at once do not collide.
    const std::string tmp = cached + ".tmp-" + RandomHex(4);
    // If another platform already put a template at `cached`, renaming a directory onto a
    // non-empty one fails, and this copy is removed.
    if (CopyTree(data_dir, tmp, stop_ctx_) && std::rename(tmp.c_str(), cached.c_str()) == 0) return {};
    (void)base::RemoveAll(tmp);
  }
  return {};
}

}  // namespace tavro::local_platform
