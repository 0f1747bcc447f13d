/*
 * Runs a private PostgreSQL server for the local platform and sets up login roles, databases and a
 * seeded audit table inside it. Create finds the installed server programs. StartServer runs
 * initdb through PrepareDataDir, then launches postgres on the port LaunchServer picks, with a
 * Unix socket directory kept in socket_dir_. MakeAccounts, DropAccount and CountAuditRows connect
 * as "postgres" through socket_dir_ and port_, so they need a successful StartServer first.
 * Account names, passwords and the public id reach SQL only through PgIdent or PgLiteral.
 */
#include "local-platform/postgres_engine.hpp"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace tavro::local_platform {
namespace {

// These deleters let unique_ptr call PQfinish and PQclear on every early return below, so no
// connection or result is leaked.
struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultCloser>;

// Longest Unix socket path the kernel takes, less room for ".s.PGSQL.<port>".
constexpr std::size_t kMaxSocketDir = 107 - 16;

// Picks the highest numeric directory under /usr/lib/postgresql whose bin holds executable
// postgres and initdb. For example, with complete 14 and 16 trees, version becomes "16" and the
// result is ".../16/bin". Non-numeric names fail ParseInt and are skipped. A missing directory
// sets ec instead of throwing.
std::string FindBinDir(std::string& version) {
  std::error_code ec;
  long long best = -1;
  std::string best_dir;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    long long v = 0;
    const std::string name = entry.path().filename().string();
    const std::string bin = entry.path().string() + "/bin";
    if (base::ParseInt(name, v) && v > best && ::access((bin + "/postgres").c_str(), X_OK) == 0 &&
        ::access((bin + "/initdb").c_str(), X_OK) == 0) {
      best = v;
      best_dir = bin;
    }
  }
  if (best >= 0) {
    version = std::to_string(best);
    return best_dir;
  }
  // Otherwise both programs must be on PATH, and version becomes "path". An empty return tells
  // Create that no server is available.
  auto initdb = base::LookPath("initdb");
  auto postgres = base::LookPath("postgres");
  if (initdb && postgres) {
    version = "path";
    return base::DirName(*initdb);
  }
  return "";
}

// A directory path as "host" makes libpq use the Unix socket. A null conn can only come from a
// failed allocation, hence the "out of memory" text.
base::Result<Conn> PgConnect(const std::string& socket_dir, int port, const std::string& database) {
  const std::string port_text = std::to_string(port);
  const char* keys[] = {"host", "port", "user", "dbname", "connect_timeout", nullptr};
  const char* values[] = {socket_dir.c_str(), port_text.c_str(), "postgres", database.c_str(), "5", nullptr};
  Conn conn(PQconnectdbParams(keys, values, 0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return base::Failf("connect to {}: {}", database, conn ? base::Trim(PQerrorMessage(conn.get())) : "out of memory");
  }
  return conn;
}

// A null result is treated as fatal. Both plain commands and row-returning queries count as
// success. The error text is taken from the connection.
base::Result<PgResult> Exec(PGconn* conn, const std::string& sql) {
  PgResult r(PQexec(conn, sql.c_str()));
  const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return base::Failf("{}", base::Trim(PQerrorMessage(conn)));
  }
  return r;
}

// Quoting through the server's own rules: names and texts from requests can never
// change what a statement does.
std::string PgIdent(PGconn* conn, const std::string& name) {
  char* q = PQescapeIdentifier(conn, name.c_str(), name.size());
  // If escaping fails, the result is an empty quoted identifier. The server rejects that as a
  // zero-length name, so the statement fails rather than running with the raw name.
  std::string out = q != nullptr ? q : "\"\"";
  PQfreemem(q);
  return out;
}

std::string PgLiteral(PGconn* conn, const std::string& text) {
  char* q = PQescapeLiteral(conn, text.c_str(), text.size());
  std::string out = q != nullptr ? q : "''";
  PQfreemem(q);
  return out;
}

// True when the query returns at least one row. Query errors are passed through instead of being
// read as false.
base::Result<bool> Exists(PGconn* conn, const std::string& sql) {
  auto r = Exec(conn, sql);
  if (!r) return base::Fail(r.error());
  return PQntuples(r->get()) > 0;
}

// 63 bytes is PostgreSQL's default identifier limit, and the server would silently truncate longer
// names. An embedded NUL would cut the name short wherever it is passed as a C string.
bool PgValidName(const std::string& name) {
  return !name.empty() && name.size() <= 63 && name.find('\0') == std::string::npos;
}

bool IsPgSystemDatabase(const std::string& name) {
  return name == "postgres" || name == "template0" || name == "template1";
}

}  // namespace

// The constructor is private, so every engine comes from here, and only when FindBinDir found the
// server programs.
std::unique_ptr<PostgresEngine> PostgresEngine::Create(DatabaseEngineConfig config) {
  std::string version;
  std::string bin = FindBinDir(version);
  if (bin.empty()) return nullptr;
  return std::unique_ptr<PostgresEngine>(new PostgresEngine(std::move(config), std::move(bin), std::move(version)));
}

PostgresEngine::PostgresEngine(DatabaseEngineConfig config, std::string bin_dir, std::string version)
    : DatabaseEngine(std::move(config)), bin_dir_(std::move(bin_dir)), version_(std::move(version)) {}

PostgresEngine::~PostgresEngine() { Shutdown(); }

base::Result<int> PostgresEngine::StartServer() {
  const std::string& dir = config_.state_dir;
  const std::string data = base::JoinPath(dir, "data");
  auto ids = PrepareStateDir("postgresql");
  if (!ids) return base::Fail(ids.error());
  // The socket directory admits only the server's user (and root, the platform).
  auto socket_dir = SocketDir(base::JoinPath(dir, "run"), kMaxSocketDir, "tlp-pg-", *ids);
  if (!socket_dir) return base::Fail(socket_dir.error());
  socket_dir_ = *socket_dir;

  // The key ties the data directory to the server version and owning uid. For example, version 16
  // and uid 1001 give "postgresql-16-uid1001".
  const std::string key = fmt::format("postgresql-{}-uid{}", version_, ids->uid);
  auto prepared = PrepareDataDir(data, key, [&] {
    base::Command initdb;
    // Local socket logins are trusted, so the platform connects without a password. TCP clients
    // must use SCRAM. --no-sync speeds up the one-time setup.
    initdb.args = {base::JoinPath(bin_dir_, "initdb"), "-D", data, "-U", "postgres",
                   "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8",
                   "--locale=C", "--no-sync", "--no-instructions"};
    // With run_as set, setpriv drops to that user, so the data files belong to the server's user
    // and postgres does not run as root.
    if (!config_.run_as.empty()) {
      initdb.args.insert(initdb.args.begin(), {"setpriv", "--reuid=" + config_.run_as, "--regid=" + config_.run_as,
                                               "--init-groups", "--"});
    }
    initdb.dir = dir;
    return RunDataDirInit(initdb, "initdb");
  });
  if (!prepared) return base::Fail(prepared.error());

  ServerLaunch launch;
  launch.name = "postgres";
  launch.log_path = base::JoinPath(dir, "server.log");
  // Both lambdas capture StartServer's locals by reference, so LaunchServer must not keep them
  // past this call.
  launch.spec = [&](int port) {
    ChildSpec spec;
    // Server durability settings are turned off for speed, and TCP listens only on loopback.
    spec.args = {base::JoinPath(bin_dir_, "postgres"), "-D", data, "-p", std::to_string(port), "-k", socket_dir_,
                 "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off",
                 "-c", "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=60",
                 "-c", "logging_collector=off", "-c", "log_connections=on"};
    spec.run_as = config_.run_as;
    spec.log_path = launch.log_path;
    spec.dir = dir;
    return spec;
  };
  // This is the readiness probe. It pings over the socket with a 2-second timeout and checks that
  // the server accepts connections.
  launch.answers = [&](int port) {
    const std::string port_text = std::to_string(port);
    const char* keys[] = {"host", "port", "user", "dbname", "connect_timeout", nullptr};
    const char* values[] = {socket_dir_.c_str(), port_text.c_str(), "postgres", "postgres", "2", nullptr};
    return PQpingParams(keys, values, 0) == PQPING_OK;
  };
  auto port = LaunchServer(launch, server_);
  if (!port) return base::Fail(port.error());
  port_ = *port;
  return port_;
}

void PostgresEngine::StopServer() {
  // SIGINT is PostgreSQL's fast shutdown: sessions are ended, nothing waits for clients.
  if (server_) server_->Stop(SIGINT, std::chrono::seconds(10));
  // Removal is limited to paths carrying the "tlp-pg-" prefix given to SocketDir. An empty
  // socket_dir_, where the server never started, is skipped.
  server_.reset();
  if (!socket_dir_.empty() && socket_dir_.find("/tlp-pg-") != std::string::npos) (void)base::RemoveAll(socket_dir_);
}

// Accounts are handled in order and the loop stops at the first error, so earlier accounts stay
// changed. An existing role gets ALTER, which resets its password. Every call inserts three more
// audit rows.
base::Result<void> PostgresEngine::MakeAccounts(const std::string& public_id, const std::vector<DbAccount>& accounts) {
  auto admin = PgConnect(socket_dir_, port_, "postgres");
  if (!admin) return base::Fail(admin.error());
  PGconn* c = admin->get();
  for (const auto& a : accounts) {
    if (!PgValidName(a.user)) return base::Failf("invalid PostgreSQL user name \"{}\"", a.user);
    if (!a.database.empty() && !PgValidName(a.database)) return base::Failf("invalid PostgreSQL database name \"{}\"", a.database);
    auto role_exists = Exists(c, "SELECT 1 FROM pg_roles WHERE rolname = " + PgLiteral(c, a.user));
    if (!role_exists) return base::Fail(role_exists.error());
    const std::string verb = *role_exists ? "ALTER" : "CREATE";
    if (auto r = Exec(c, fmt::format("{} ROLE {} WITH LOGIN PASSWORD {}", verb, PgIdent(c, a.user), PgLiteral(c, a.password))); !r) {
      return base::FailWrapped(r.error(), "role {}: {}", a.user, r.error());
    }
    // An empty or system database name leaves the account with only its role.
    if (a.database.empty() || IsPgSystemDatabase(a.database)) continue;
    auto db_exists = Exists(c, "SELECT 1 FROM pg_database WHERE datname = " + PgLiteral(c, a.database));
    if (!db_exists) return base::Fail(db_exists.error());
    if (!*db_exists) {
      if (auto r = Exec(c, fmt::format("CREATE DATABASE {} OWNER {}", PgIdent(c, a.database), PgIdent(c, a.user))); !r) {
        return base::FailWrapped(r.error(), "database {}: {}", a.database, r.error());
      }
    }
    auto db = PgConnect(socket_dir_, port_, a.database);
    if (!db) return base::Fail(db.error());
    PGconn* d = db->get();
    // Each quoted value is built on the connection that runs it.
    const std::string user = PgIdent(d, a.user);
    auto owner = Exec(d, "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database()");
    if (!owner) return base::Fail(owner.error());
    // The database's owner also owns the table (and so its sequence): TRUNCATE ...
    // RESTART IDENTITY, as the pre-snapshot cleanup runs it, needs that.
    const bool owns = PQntuples(owner->get()) == 1 && a.user == PQgetvalue(owner->get(), 0, 0);
    // Order matters here: the table must exist before the ownership change and the grants that
    // name it.
    for (const std::string& sql : {
             std::string("CREATE TABLE IF NOT EXISTS public.audit_log ("
                         "id bigserial PRIMARY KEY, action text NOT NULL, actor text NOT NULL, "
                         "created_at timestamptz NOT NULL DEFAULT now())"),
             owns ? "ALTER TABLE public.audit_log OWNER TO " + user : std::string("SELECT 1"),
             "GRANT ALL ON SCHEMA public TO " + user,
             "GRANT ALL ON TABLE public.audit_log TO " + user,
             "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + user,
             fmt::format("INSERT INTO public.audit_log (action, actor) VALUES ({}, 'platform'), "
                         "('user signed in', 'admin@example.com'), ('record updated', 'admin@example.com')",
                         PgLiteral(d, "VM " + public_id + " provisioned")),
         }) {
      if (auto r = Exec(d, sql); !r) return base::FailWrapped(r.error(), "{}: {}", a.database, r.error());
    }
  }
  return {};
}

// The database is dropped first, with FORCE ending its sessions, because a role cannot be dropped
// while it owns a database. IF EXISTS lets repeated calls succeed, and the system databases and
// the "postgres" role are never dropped.
base::Result<void> PostgresEngine::DropAccount(const DbAccount& account) {
  auto admin = PgConnect(socket_dir_, port_, "postgres");
  if (!admin) return base::Fail(admin.error());
  PGconn* c = admin->get();
  if (!account.database.empty() && !IsPgSystemDatabase(account.database)) {
    if (auto r = Exec(c, "DROP DATABASE IF EXISTS " + PgIdent(c, account.database) + " WITH (FORCE)"); !r) return base::Fail(r.error());
  }
  if (account.user != "postgres") {
    if (auto r = Exec(c, "DROP ROLE IF EXISTS " + PgIdent(c, account.user)); !r) return base::Fail(r.error());
  }
  return {};
}

base::Result<long long> PostgresEngine::CountAuditRows(const std::string& database) {
  auto db = PgConnect(socket_dir_, port_, database);
  if (!db) return base::Fail(db.error());
  auto r = Exec(db->get(), "SELECT count(*) FROM public.audit_log");
  if (!r) return base::Fail(r.error());
  long long n = 0;
  // The result must be exactly one row holding an integer. Anything else is reported as an error.
  if (PQntuples(r->get()) != 1 || !base::ParseInt(PQgetvalue(r->get(), 0, 0), n)) return base::Failf("unexpected count");
  return n;
}

}  // namespace tavro::local_platform
