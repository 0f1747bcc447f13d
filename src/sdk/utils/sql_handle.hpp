#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tavro::sdk {

// Where and as whom to connect. Values are handed to the driver as separate
// parameters, never spliced into a connection string, so no value can add or change
// a connection setting.
struct SqlTarget {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
};

// One open database connection; statements run on it one after another, each bounded
// by the context given when it was opened.
class SqlHandle {
 public:
  virtual ~SqlHandle() = default;
  // Checks that the server answers.
  virtual base::Result<void> Ping() = 0;
  // Runs one statement, discarding any rows.
  virtual base::Result<void> Exec(std::string_view statement) = 0;
};

// Connects within the context's deadline ("postgresql" and "mysql" are known kinds).
// The deadline then bounds every statement too: past it a call fails with the
// context's error and the connection is of no further use. A PostgreSQL session also
// asks the server to end its statements at that moment (statement_timeout), so nothing
// keeps running, or waiting for a lock, on the server after we gave up.
base::Result<std::unique_ptr<SqlHandle>> OpenPostgres(const SqlTarget& target, const base::Context& ctx);
base::Result<std::unique_ptr<SqlHandle>> OpenMySQL(const SqlTarget& target, const base::Context& ctx);

}  // namespace tavro::sdk
