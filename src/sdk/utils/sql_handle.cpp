#include "sdk/utils/sql_handle.hpp"

#include <libpq-fe.h>
#include <mysql.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

// Milliseconds left before the context's deadline, at least 1; -1 without a deadline.
int RemainingMs(const base::Context& ctx) {
  auto left = ctx.Remaining();
  if (!left) return -1;
  return static_cast<int>(std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(*left).count()));
}

// Waits until the socket is ready for `events` or the context ends.
bool WaitSocket(int fd, short events, const base::Context& ctx) {
  while (!ctx.Done()) {
    pollfd p{fd, events, 0};
    const int slice = ctx.Remaining() ? std::min(RemainingMs(ctx), 100) : 100;
    const int n = ::poll(&p, 1, slice);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (ctx.Cancelled()) return false;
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
    // Collect results without blocking past the deadline; on expiry ask the server to
    // cancel and report the deadline.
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
      if (!WaitSocket(PQsocket(conn_), POLLIN, ctx_)) {
        if (PGcancel* cancel = PQgetCancel(conn_)) {
          char buf[256];
          PQcancel(cancel, buf, sizeof buf);
          PQfreeCancel(cancel);
        }
        return base::Fail(ctx_.Err());
      }
    }
  }

 private:
  PGconn* conn_;
  base::Context ctx_;
};

class MySQLHandle final : public SqlHandle {
 public:
  explicit MySQLHandle(MYSQL* conn) : conn_(conn) {}
  ~MySQLHandle() override { mysql_close(conn_); }

  base::Result<void> Ping() override {
    if (mysql_ping(conn_) != 0) return base::Failf("mysql: {}", mysql_error(conn_));
    return {};
  }

  base::Result<void> Exec(std::string_view statement) override {
    if (mysql_real_query(conn_, statement.data(), static_cast<unsigned long>(statement.size())) != 0) {
      return base::Failf("mysql: {}", mysql_error(conn_));
    }
    // Drain any result sets so the connection is ready for the next statement.
    do {
      if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
    } while (mysql_next_result(conn_) == 0);
    return {};
  }

 private:
  MYSQL* conn_;
};

}  // namespace

base::Result<std::unique_ptr<SqlHandle>> OpenPostgres(const SqlTarget& target, const base::Context& ctx) {
  const std::string port = std::to_string(target.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "connect_timeout", nullptr};
  const char* values[] = {target.host.c_str(), port.c_str(), target.user.c_str(), target.password.c_str(),
                          target.database.c_str(), "disable", "10", nullptr};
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
  // Connector/C bounds each phase in whole seconds; give every phase what is left.
  unsigned int seconds = 30;
  if (auto left = ctx.Remaining()) {
    seconds = static_cast<unsigned int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(*left + std::chrono::milliseconds(999)).count()));
  }
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &seconds);
  mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  const my_bool no = 0;
  mysql_options(conn, MYSQL_OPT_SSL_ENFORCE, &no);
  if (mysql_real_connect(conn, target.host.c_str(), target.user.c_str(), target.password.c_str(),
                         target.database.c_str(), static_cast<unsigned int>(target.port), nullptr, 0) == nullptr) {
    auto err = base::Failf("mysql: {}", mysql_error(conn));
    mysql_close(conn);
    return err;
  }
  return std::unique_ptr<SqlHandle>(new MySQLHandle(conn));
}

}  // namespace tavro::sdk
