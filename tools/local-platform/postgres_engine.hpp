#pragma once

#include <memory>
#include <string>

#include "local-platform/database_engine.hpp"

namespace tavro::local_platform {

// The PostgreSQL server behind port 5432 of every VM. The platform administers it as
// the superuser "postgres" over a Unix socket in a directory only the server's user can
// enter; clients come in over TCP on 127.0.0.1 with passwords (SCRAM).
class PostgresEngine final : public DatabaseEngine {
 public:
  // Null when no PostgreSQL server programs are installed.
  static std::unique_ptr<PostgresEngine> Create(DatabaseEngineConfig config);
  ~PostgresEngine() override;

  std::string Kind() const override { return "postgresql"; }
  int VmPort() const override { return 5432; }
  const std::string& BinDir() const { return bin_dir_; }

 private:
  PostgresEngine(DatabaseEngineConfig config, std::string bin_dir, std::string version);
  base::Result<int> StartServer() override;
  void StopServer() override;
  base::Result<void> MakeAccounts(const std::string& public_id, const std::vector<DbAccount>& accounts) override;
  base::Result<void> DropAccount(const DbAccount& account) override;
  base::Result<long long> CountAuditRows(const std::string& database) override;

  std::string bin_dir_;
  std::string version_;
  std::string socket_dir_;
  int port_ = 0;
  std::unique_ptr<Child> server_;
};

}  // namespace tavro::local_platform
