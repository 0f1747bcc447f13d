#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "local-platform/child_process.hpp"

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

// What making or copying a data directory may take on a loaded machine before the
// helper is killed.
inline constexpr std::chrono::milliseconds kDatabaseSetupDeadline = std::chrono::minutes(10);

// One login and database that a VM's software expects; its `audit_log` table is made
// and filled with rows.
struct DbAccount {
  std::string user;
  std::string password;
  std::string database;  // empty: the login only
  // Made for this VM alone (its own database): dropped with the VM, and its password is
  // kept in a file readable only by the platform's user.
  bool vm_own = false;
  bool operator==(const DbAccount&) const = default;
};

struct DatabaseEngineConfig {
  std::string state_dir;  // the engine's own directory (created)
  std::string cache_dir;  // templates of fresh data directories; empty: no cache
  std::string run_as;     // system user the server runs as; empty: ourselves
  ChildRegistry* registry = nullptr;
};

// A database server shared by all VMs, started in the background when first needed.
// Each VM gets its databases through a queue that runs once the server is ready; the
// proxy waits for a VM's databases before it opens a tunnel to them.
class DatabaseEngine {
 public:
  enum class State { kStopped, kStarting, kReady, kFailed };

  virtual ~DatabaseEngine();
  DatabaseEngine(const DatabaseEngine&) = delete;
  DatabaseEngine& operator=(const DatabaseEngine&) = delete;

  // "postgresql" or "mysql": the db_type of the listeners it serves.
  virtual std::string Kind() const = 0;
  // The port VMs see it on (5432, 3306).
  virtual int VmPort() const = 0;

  // Starts the server in the background (once).
  void EnsureStarted();
  State CurrentState() const;
  // Where the password of a VM's own account is kept (0600).
  std::string PasswordFile(const std::string& public_id) const;
  // Loopback port of the server, 0 until it is ready.
  int Port() const;

  // Queues (or repeats, with new accounts) the databases of one VM; starts the server.
  void ProvisionVm(const std::string& public_id, const std::vector<DbAccount>& accounts);
  // Waits until the VM's databases exist. Fails when they could not be made, the server
  // did not start, or the VM has none here.
  base::Result<void> WaitVm(const std::string& public_id, std::chrono::milliseconds timeout);
  // True when the VM's databases were asked for (and not dropped).
  bool Knows(const std::string& public_id) const;
  // Drops the VM's own database and login (accounts shared with other VMs stay).
  void DropVm(const std::string& public_id);

  // State, port, error and per-VM databases, with live audit_log row counts when `live`.
  Json Status() const;
  Json VmDatabases(const std::string& public_id, bool live);

  // Wakes everyone waiting for this engine with an error, at the start of a shutdown.
  void CancelWaits();
  // Stops the server and the background work.
  void Shutdown();

 protected:
  explicit DatabaseEngine(DatabaseEngineConfig config);

  // Makes the data directory (from the cache when it can), starts the server, waits for
  // it to answer, and returns its loopback port.
  virtual base::Result<int> StartServer() = 0;
  virtual void StopServer() = 0;
  // Logins, databases and filled audit_log tables, made idempotently.
  virtual base::Result<void> MakeAccounts(const std::string& public_id, const std::vector<DbAccount>& accounts) = 0;
  virtual base::Result<void> DropAccount(const DbAccount& account) = 0;
  virtual base::Result<long long> CountAuditRows(const std::string& database) = 0;

  // Copies a template data directory from the cache, or makes one with `init` and puts a
  // copy into the cache for the next start. `key` names the template.
  base::Result<void> PrepareDataDir(const std::string& data_dir, const std::string& key,
                                    const std::function<base::Result<void>()>& init);

  // The user and group the server runs as: config_.run_as, or ourselves when empty.
  struct RunAsIds {
    uid_t uid;
    gid_t gid;
  };
  // Makes the engine's directory private to the server's user, below parents that user
  // can pass through, with the data directory of an earlier run gone. `package` names
  // what installs the server's system user, for the error when it is missing.
  base::Result<RunAsIds> PrepareStateDir(const char* package);
  // A directory for the server's Unix socket that only the server's user can enter:
  // `preferred`, or, when that is longer than `room` (the kernel takes only short socket
  // paths), a new temporary directory whose name starts with `temp_prefix`.
  base::Result<std::string> SocketDir(const std::string& preferred, std::size_t room, const char* temp_prefix,
                                      RunAsIds ids) const;
  // Runs the program that fills a fresh data directory; `what` names it in errors.
  base::Result<void> RunDataDirInit(const base::Command& command, const char* what) const;

  struct ServerLaunch {
    const char* name;                         // the server program, in errors
    std::string log_path;                     // where it writes why it ended
    std::function<ChildSpec(int port)> spec;  // how it runs on a free loopback port
    std::function<bool(int port)> answers;    // whether it takes connections yet
  };
  // Starts the server (kept in `server` from its start on, so a failure still leaves it
  // to StopServer) and waits up to a minute for it to answer. Returns its port.
  base::Result<int> LaunchServer(const ServerLaunch& launch, std::unique_ptr<Child>& server);

  bool Stopping() const;

  const DatabaseEngineConfig config_;

 private:
  struct VmEntry {
    std::vector<DbAccount> accounts;
    std::vector<DbAccount> made;  // already in the server, as asked for
    bool done = false;
    bool dropped = false;
    std::string error;
    int generation = 0;  // bumped on each ProvisionVm
  };
  void Run();

  // Ends with the shutdown: long steps (making a data directory) run under it.
  base::Context stop_ctx_;
  std::function<void()> cancel_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::kStopped;
  std::string error_;
  int port_ = 0;
  bool stopping_ = false;
  bool shut_down_ = false;
  std::map<std::string, VmEntry> vms_;
  struct Job {
    std::string public_id;
    bool drop = false;
    std::vector<DbAccount> drop_accounts;
  };
  std::deque<Job> queue_;
  std::thread worker_;
};

}  // namespace tavro::local_platform
