#pragma once

#include <memory>
#include <string>

#include "local-platform/database_engine.hpp"

namespace tavro::local_platform {

// The MariaDB server behind port 3306 of every VM, when MariaDB is installed. The
// platform administers it through its Unix socket as the system user it runs as
// (socket authentication); clients log in over TCP on 127.0.0.1 with passwords.
class MariadbEngine final : public DatabaseEngine {
 public:
  // Null when no MariaDB server programs are installed.
  static std::unique_ptr<MariadbEngine> Create(DatabaseEngineConfig config);
  ~MariadbEngine() override;

  std::string Kind() const override { return "mysql"; }
  int VmPort() const override { return 3306; }

 private:
  MariadbEngine(DatabaseEngineConfig config, std::string server, std::string install);
  base::Result<int> StartServer() override;
  void StopServer() override;
  base::Result<void> MakeAccounts(const std::string& public_id, const std::vector<DbAccount>& accounts) override;
  base::Result<void> DropAccount(const DbAccount& account) override;
  base::Result<long long> CountAuditRows(const std::string& database) override;

  std::string server_bin_;
  std::string install_bin_;
  std::string socket_path_;
  std::string admin_user_;
  std::unique_ptr<Child> server_;
};

}  // namespace tavro::local_platform
