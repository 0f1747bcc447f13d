/*
 * Runs a private MariaDB server for the platform and manages per-VM accounts in it. StartServer
 * finds the install and server programs, prepares the state directory, a short socket path and a
 * data directory, then launches the server and waits until the admin user can log in over the
 * socket. The other methods each open a fresh admin connection on that socket, so they need
 * StartServer to have succeeded first. Names and passwords from requests reach statements only
 * through MariaLiteral or MariaIdent.
 */
#include "local-platform/mariadb_engine.hpp"

#include <mysql.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string_view>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace tavro::local_platform {
namespace {

// Lets Mysql own a connection handle and close it when the pointer goes out of scope, on every
// return path.
struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using Mysql = std::unique_ptr<MYSQL, MysqlCloser>;

// The same InnoDB log size at install and at start, so the server never resizes it;
// small, so a fresh data directory is quick to copy.
constexpr const char* kLogFileSize = "--innodb-log-file-size=8M";

// Longest socket path the platform hands to the server (the kernel takes 107 bytes).
constexpr std::size_t kMaxSocketPath = 100;

// Tries each name in turn, first on PATH and then in /usr/sbin and /usr/bin, so an earlier name
// found anywhere wins over a later one; the empty result means none of them is executable.
std::string FindProgram(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto p = base::LookPath(name)) return *p;
    for (const char* dir : {"/usr/sbin/", "/usr/bin/"}) {
      const std::string candidate = std::string(dir) + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// Connects over the Unix socket (no host, no port) with no password, relying on socket
// authentication for `user`; a connect that hangs gives up after 5 seconds.
base::Result<Mysql> MariaConnect(const std::string& socket, const std::string& user) {
  Mysql m(mysql_init(nullptr));
  if (!m) return base::Failf("mysql_init: out of memory");
  unsigned int timeout = 5;
  mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (mysql_real_connect(m.get(), nullptr, user.c_str(), nullptr, nullptr, 0, socket.c_str(), 0) == nullptr) {
    return base::Failf("connect as {}: {}", user, mysql_error(m.get()));
  }
  return m;
}

base::Result<void> Query(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return base::Failf("{}", mysql_error(m));
  // Drain any result so the connection is ready for the next statement.
  if (MYSQL_RES* res = mysql_store_result(m)) mysql_free_result(res);
  return {};
}

// Quoting by the server's rules: texts and names from requests never change a statement.
std::string MariaLiteral(MYSQL* m, const std::string& text) {
  // The escape function can double every byte and adds a terminator, hence 2n+1; it returns the
  // real length, which trims the buffer before the quotes go around it.
  std::string buf(text.size() * 2 + 1, '\0');
  const unsigned long n = mysql_real_escape_string(m, buf.data(), text.data(), text.size());
  buf.resize(n);
  return '\'' + buf + '\'';
}

// Backticks inside the name are doubled, so a`b becomes `a``b`, and the name can never close the
// quoting early.
std::string MariaIdent(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

// Callers pass 80 for user names and 64 for database names; a NUL byte would cut the text short on
// the C side, so it is refused.
bool MariaValidName(const std::string& name, std::size_t max) {
  return !name.empty() && name.size() <= max && name.find('\0') == std::string::npos;
}

// These schemas are never created, granted on or dropped for an account.
bool IsMariaSystemDatabase(const std::string& name) {
  return name == "mysql" || name == "information_schema" || name == "performance_schema" || name == "sys";
}

}  // namespace

// Null when either program is missing, so a caller can run without MariaDB.
std::unique_ptr<MariadbEngine> MariadbEngine::Create(DatabaseEngineConfig config) {
  std::string server = FindProgram({"mariadbd", "mysqld"});
  std::string install = FindProgram({"mariadb-install-db", "mysql_install_db"});
  if (server.empty() || install.empty()) return nullptr;
  return std::unique_ptr<MariadbEngine>(new MariadbEngine(std::move(config), std::move(server), std::move(install)));
}

MariadbEngine::MariadbEngine(DatabaseEngineConfig config, std::string server, std::string install)
    : DatabaseEngine(std::move(config)), server_bin_(std::move(server)), install_bin_(std::move(install)) {}

MariadbEngine::~MariadbEngine() { Shutdown(); }

// Sets admin_user_ and socket_path_, which every later method reads.
base::Result<int> MariadbEngine::StartServer() {
  const std::string& dir = config_.state_dir;
  const std::string data = base::JoinPath(dir, "data");
  const struct passwd* me = ::getpwuid(::geteuid());
  if (me == nullptr) return base::Failf("the platform's own user has no name");
  // The admin account bears the effective user's login name, which socket authentication matches
  // against the connecting process.
  admin_user_ = me->pw_name;
  auto ids = PrepareStateDir("mariadb-server");
  if (!ids) return base::Fail(ids.error());
  constexpr std::string_view kSocketName = "mysqld.sock";
  // The directory may take at most 100 - 11 - 1 = 88 bytes, leaving room for the slash and
  // "mysqld.sock".
  auto socket_dir = SocketDir(dir, kMaxSocketPath - kSocketName.size() - 1, "tlp-my-", *ids);
  if (!socket_dir) return base::Fail(socket_dir.error());
  socket_path_ = base::JoinPath(*socket_dir, std::string(kSocketName));

  // The key names both the uid and the admin user, the two things the install step depends on.
  const std::string key = fmt::format("mariadb-uid{}-admin-{}", ids->uid, admin_user_);
  auto prepared = PrepareDataDir(data, key, [&] {
    base::Command install;
    install.args = {install_bin_, "--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=socket",
                    "--skip-test-db", "--skip-name-resolve", kLogFileSize};
    // With run_as set, the install sets files up for that user; otherwise the admin user is named
    // as the root socket user, the name every later MariaConnect logs in as.
    if (!config_.run_as.empty()) {
      install.args.push_back("--user=" + config_.run_as);
    } else {
      install.args.push_back("--auth-root-socket-user=" + admin_user_);
    }
    install.dir = dir;
    return RunDataDirInit(install, "mariadb-install-db");
  });
  if (!prepared) return base::Fail(prepared.error());

  ServerLaunch launch;
  launch.name = "mariadbd";
  launch.log_path = base::JoinPath(dir, "server.log");
  launch.spec = [&](int port) {
    ChildSpec spec;
    spec.args = {server_bin_, "--no-defaults", "--datadir=" + data, "--port=" + std::to_string(port),
                 "--bind-address=127.0.0.1", "--socket=" + socket_path_,
                 "--pid-file=" + base::JoinPath(dir, "mysqld.pid"), "--skip-name-resolve", "--skip-log-bin",
                 "--innodb-buffer-pool-size=16M", kLogFileSize, "--innodb-flush-log-at-trx-commit=0",
                 "--log-error=" + launch.log_path};
    spec.run_as = config_.run_as;
    spec.dir = dir;
    return spec;
  };
  // The server counts as ready only when its socket exists and the admin can actually log in, not
  // merely when its port listens.
  launch.answers = [&](int) { return base::Exists(socket_path_) && MariaConnect(socket_path_, admin_user_).has_value(); };
  return LaunchServer(launch, server_);
}

void MariadbEngine::StopServer() {
  if (server_) server_->Stop(SIGTERM, std::chrono::seconds(15));
  server_.reset();
  // Only a directory made for the socket (named with "tlp-my-") is removed; when the socket sits
  // elsewhere its directory is left alone.
  if (socket_path_.find("/tlp-my-") != std::string::npos) (void)base::RemoveAll(base::DirName(socket_path_));
}

base::Result<void> MariadbEngine::MakeAccounts(const std::string& public_id, const std::vector<DbAccount>& accounts) {
  auto admin = MariaConnect(socket_path_, admin_user_);
  if (!admin) return base::Fail(admin.error());
  MYSQL* m = admin->get();
  // Accounts are handled one by one, so when a later one fails the earlier ones stay created.
  for (const auto& a : accounts) {
    if (!MariaValidName(a.user, 80)) return base::Failf("invalid MariaDB user name \"{}\"", a.user);
    if (!a.database.empty() && !MariaValidName(a.database, 64)) return base::Failf("invalid MariaDB database name \"{}\"", a.database);
    // '%' lets the account log in from any host, which covers the TCP clients on 127.0.0.1.
    const std::string account = MariaLiteral(m, a.user) + "@'%'";
    if (auto r = Query(m, fmt::format("CREATE USER IF NOT EXISTS {} IDENTIFIED BY {}", account, MariaLiteral(m, a.password))); !r) {
      return base::FailWrapped(r.error(), "user {}: {}", a.user, r.error());
    }
    // CREATE USER IF NOT EXISTS leaves an existing user's password as it was; ALTER USER then sets
    // the given one either way.
    if (auto r = Query(m, fmt::format("ALTER USER {} IDENTIFIED BY {}", account, MariaLiteral(m, a.password))); !r) {
      return base::FailWrapped(r.error(), "user {}: {}", a.user, r.error());
    }
    // A user with no database, or with a system one, gets no database, grant or audit table.
    if (a.database.empty() || IsMariaSystemDatabase(a.database)) continue;
    const std::string db = MariaIdent(a.database);
    // Each call inserts three more rows, because only the table creation is guarded: a fresh
    // database holds 3 rows after the first call and 6 after a second.
    for (const std::string& sql : {
             "CREATE DATABASE IF NOT EXISTS " + db,
             fmt::format("GRANT ALL PRIVILEGES ON {}.* TO {}", db, account),
             "CREATE TABLE IF NOT EXISTS " + db +
                 ".audit_log (id BIGINT AUTO_INCREMENT PRIMARY KEY, action VARCHAR(255) NOT NULL, "
                 "actor VARCHAR(255) NOT NULL, created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
             fmt::format("INSERT INTO {}.audit_log (action, actor) VALUES ({}, 'platform'), "
                         "('user signed in', 'admin@example.com'), ('record updated', 'admin@example.com')",
                         db, MariaLiteral(m, "VM " + public_id + " provisioned")),
         }) {
      if (auto r = Query(m, sql); !r) return base::FailWrapped(r.error(), "{}: {}", a.database, r.error());
    }
  }
  return {};
}

base::Result<void> MariadbEngine::DropAccount(const DbAccount& account) {
  auto admin = MariaConnect(socket_path_, admin_user_);
  if (!admin) return base::Fail(admin.error());
  MYSQL* m = admin->get();
  // The database goes before the user; both statements use IF EXISTS, so dropping the same account
  // twice succeeds.
  if (!account.database.empty() && !IsMariaSystemDatabase(account.database)) {
    if (auto r = Query(m, "DROP DATABASE IF EXISTS " + MariaIdent(account.database)); !r) return r;
  }
  return Query(m, "DROP USER IF EXISTS " + MariaLiteral(m, account.user) + "@'%'");
}

base::Result<long long> MariadbEngine::CountAuditRows(const std::string& database) {
  auto admin = MariaConnect(socket_path_, admin_user_);
  if (!admin) return base::Fail(admin.error());
  MYSQL* m = admin->get();
  const std::string sql = "SELECT COUNT(*) FROM " + MariaIdent(database) + ".audit_log";
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return base::Failf("{}", mysql_error(m));
  MYSQL_RES* res = mysql_store_result(m);
  if (res == nullptr) return base::Failf("{}", mysql_error(m));
  // -1 stays when the row is missing, NULL or unparsable, and then turns into "unexpected count".
  long long n = -1;
  if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) (void)base::ParseInt(row[0], n);
  mysql_free_result(res);
  if (n < 0) return base::Failf("unexpected count");
  return n;
}

}  // namespace tavro::local_platform
