#include "sdk/utils/sql_handle.hpp"

#include <libpq-fe.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

// Milliseconds left before the context's deadline, at least 1; -1 without a deadline.
int RemainingMs(const base::Context& ctx) {
  auto left = ctx.Remaining();
  if (!left) return -1;
  return static_cast<int>(
      std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count(), 1, 1 << 30));
}

// Waits until the socket is ready for `events` or the context ends.
bool WaitSocket(int fd, short events, const base::Context& ctx) {
  while (!ctx.Done()) {
    pollfd p{fd, events, 0};
    const int left = RemainingMs(ctx);
    const int n = ::poll(&p, 1, left < 0 ? 100 : std::min(left, 100));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

std::string PgError(const PGconn* conn) { return base::Trim(PQerrorMessage(conn)); }

class PostgresHandle final : public SqlHandle {
 public:
  PostgresHandle(PGconn* conn, base::Context ctx) : conn_(conn), ctx_(std::move(ctx)) {}
  ~PostgresHandle() override { PQfinish(conn_); }

  base::Result<void> Ping() override { return Exec("SELECT 1"); }

  base::Result<void> Exec(std::string_view statement) override {
    const std::string sql(statement);
    if (PQsendQuery(conn_, sql.c_str()) == 0) return base::Failf("pq: {}", PgError(conn_));
    // The connection does not block: send what is queued, then collect the results,
    // never waiting past the deadline. The server stops the statement by itself at the
    // same moment (statement_timeout, set when connecting), so nothing is left running
    // on it, not even a wait for a lock.
    while (true) {
      const int flushed = PQflush(conn_);
      if (flushed < 0) return base::Failf("pq: {}", PgError(conn_));
      if (flushed == 0) break;
      if (!WaitSocket(PQsocket(conn_), POLLIN | POLLOUT, ctx_)) return base::Fail(ctx_.Err());
      if (PQconsumeInput(conn_) == 0) return base::Failf("pq: {}", PgError(conn_));
    }
    std::string error;
    while (true) {
      if (PQconsumeInput(conn_) == 0) return base::Failf("pq: {}", PgError(conn_));
      while (PQisBusy(conn_) == 0) {
        PGresult* res = PQgetResult(conn_);
        if (res == nullptr) {
          if (!error.empty()) return base::Fail(base::Error(error));
          return {};
        }
        const auto status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
          error = "pq: " + base::Trim(PQresultErrorMessage(res));
        }
        PQclear(res);
      }
      if (!WaitSocket(PQsocket(conn_), POLLIN, ctx_)) return base::Fail(ctx_.Err());
    }
  }

 private:
  PGconn* conn_;
  base::Context ctx_;
};

// Drives one call of Connector/C's non-blocking interface to its end: `start` begins it
// and `resume(events)` continues it, each returning what the call waits for (0 when it
// has finished). At the deadline the connection is cut (every further read and write
// fails at once), the call is run to its failure and the deadline is reported.
template <typename Start, typename Resume>
base::Result<void> Drive(MYSQL* m, const base::Context& ctx, Start start, Resume resume) {
  int status = start();
  bool cut = false;
  while (status != 0) {
    int ready = 0;
    short events = 0;
    if ((status & MYSQL_WAIT_READ) != 0) events |= POLLIN;
    if ((status & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
    if ((status & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
    int wait_ms = cut ? 0 : RemainingMs(ctx);
    // Whether the library's own time-out bounds this wait: only then may it hear that its
    // time ran out. A wait bounded by our deadline can wake a hair early (milliseconds are
    // rounded down); telling the library "time-out" then would end the call with its own
    // "Lost connection" instead of the deadline.
    bool own_bound = false;
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
      const int own = static_cast<int>(mysql_get_timeout_value_ms(m));
      own_bound = wait_ms < 0 || own <= wait_ms;
      wait_ms = own_bound ? own : wait_ms;
    }
    pollfd p{static_cast<int>(mysql_get_socket(m)), events, 0};
    if (p.fd < 0 && wait_ms < 0) wait_ms = 100;
    const int n = ::poll(&p, p.fd >= 0 ? 1 : 0, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_READ;
      if ((p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_WRITE;
      if ((p.revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
    } else if (!cut && ctx.Done()) {
      cut = true;
      if (mariadb_cancel(m) != 0 && p.fd >= 0) ::shutdown(p.fd, SHUT_RDWR);
      ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    } else if (!cut && !own_bound && wait_ms >= 0 && ctx.Remaining()) {
      continue;  // woke just before the deadline: wait out the rest
    } else {
      ready = status & MYSQL_WAIT_TIMEOUT;
      if (cut) ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    }
    status = resume(ready);
  }
  if (cut) return base::Fail(ctx.Err());
  return {};
}

class MySQLHandle final : public SqlHandle {
 public:
  MySQLHandle(MYSQL* conn, base::Context ctx) : conn_(conn), ctx_(std::move(ctx)) {}
  ~MySQLHandle() override { mysql_close(conn_); }

  base::Result<void> Ping() override {
    int ret = 0;
    auto done = Drive(
        conn_, ctx_, [&] { return mysql_ping_start(&ret, conn_); },
        [&](int ready) { return mysql_ping_cont(&ret, conn_, ready); });
    if (!done) return done;
    if (ret != 0) return base::Failf("mysql: {}", mysql_error(conn_));
    return {};
  }

  base::Result<void> Exec(std::string_view statement) override {
    int ret = 0;
    auto sent = Drive(
        conn_, ctx_,
        [&] { return mysql_real_query_start(&ret, conn_, statement.data(), static_cast<unsigned long>(statement.size())); },
        [&](int ready) { return mysql_real_query_cont(&ret, conn_, ready); });
    if (!sent) return sent;
    if (ret != 0) return base::Failf("mysql: {}", mysql_error(conn_));
    // Drain any result sets so the connection is ready for the next statement.
    while (true) {
      MYSQL_RES* res = nullptr;
      auto stored = Drive(
          conn_, ctx_, [&] { return mysql_store_result_start(&res, conn_); },
          [&](int ready) { return mysql_store_result_cont(&res, conn_, ready); });
      if (res != nullptr) mysql_free_result(res);
      if (!stored) return stored;
      if (mysql_more_results(conn_) == 0) return {};
      int next = 0;
      auto moved = Drive(
          conn_, ctx_, [&] { return mysql_next_result_start(&next, conn_); },
          [&](int ready) { return mysql_next_result_cont(&next, conn_, ready); });
      if (!moved) return moved;
      if (next > 0) return base::Failf("mysql: {}", mysql_error(conn_));
      if (next < 0) return {};
    }
  }

 private:
  MYSQL* conn_;
  base::Context ctx_;
};

}  // namespace

base::Result<std::unique_ptr<SqlHandle>> OpenPostgres(const SqlTarget& target, const base::Context& ctx) {
  const std::string port = std::to_string(target.port);
  // The server ends any statement of this session at the deadline by itself.
  const int left = RemainingMs(ctx);
  const std::string options = left > 0 ? "-c statement_timeout=" + std::to_string(left) : "";
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "options", nullptr};
  const char* values[] = {target.host.c_str(), port.c_str(),     target.user.c_str(), target.password.c_str(),
                          target.database.c_str(), "disable", options.c_str(), nullptr};
  PGconn* conn = PQconnectStartParams(keys, values, 0);
  if (conn == nullptr) return base::Failf("pq: out of memory");
  if (PQstatus(conn) == CONNECTION_BAD) {
    auto err = base::Failf("pq: {}", PgError(conn));
    PQfinish(conn);
    return err;
  }
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      auto err = base::Failf("pq: {}", PgError(conn));
      PQfinish(conn);
      return err;
    }
    const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitSocket(PQsocket(conn), events, ctx)) {
      PQfinish(conn);
      return base::Fail(ctx.Err());
    }
    state = PQconnectPoll(conn);
  }
  if (PQsetnonblocking(conn, 1) != 0) {
    auto err = base::Failf("pq: {}", PgError(conn));
    PQfinish(conn);
    return err;
  }
  return std::unique_ptr<SqlHandle>(new PostgresHandle(conn, ctx));
}

base::Result<std::unique_ptr<SqlHandle>> OpenMySQL(const SqlTarget& target, const base::Context& ctx) {
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) return base::Failf("mysql: out of memory");
  // Non-blocking calls, so that the context's deadline bounds the connection and every
  // statement to the millisecond. The library's own time-outs (whole seconds) are only
  // a second line of defence.
  std::size_t stack = 256 * 1024;
  mysql_options(conn, MYSQL_OPT_NONBLOCK, &stack);
  unsigned int seconds = 30;
  if (auto left = ctx.Remaining()) {
    seconds = static_cast<unsigned int>(std::clamp<long long>(
        std::chrono::duration_cast<std::chrono::seconds>(*left + std::chrono::milliseconds(999)).count(), 1, 3600));
  }
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &seconds);
  mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  const my_bool no = 0;
  mysql_options(conn, MYSQL_OPT_SSL_ENFORCE, &no);
  MYSQL* connected = nullptr;
  auto done = Drive(
      conn, ctx,
      [&] {
        return mysql_real_connect_start(&connected, conn, target.host.c_str(), target.user.c_str(),
                                        target.password.c_str(), target.database.c_str(),
                                        static_cast<unsigned int>(target.port), nullptr, 0);
      },
      [&](int ready) { return mysql_real_connect_cont(&connected, conn, ready); });
  if (!done || connected == nullptr) {
    auto err = done ? base::Failf("mysql: {}", mysql_error(conn)) : base::Fail(done.error());
    mysql_close(conn);
    return err;
  }
  return std::unique_ptr<SqlHandle>(new MySQLHandle(conn, ctx));
}

}  // namespace tavro::sdk
