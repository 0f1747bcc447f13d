// The audit-ignore page's table listing against the local platform's real PostgreSQL and
// MariaDB, reached the way the page reaches them: through tunnels to a VM's databases.
// The listing itself is checked by tests/scripts/list_tables_check.py with Debian's
// python3 (python3-psycopg2, python3-pymysql), on the copy of the page beside tavro.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "base/process.hpp"
#include "sdk/utils/proxytunnel.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Skips rather than fails when proxytunnel or the platform's PostgreSQL is missing. A missing
// MariaDB only drops the mysql target, so the script is given one or two databases.
TEST(IgnoreTablesPageTest, ListsTheTablesOfAVMsDatabasesThroughTunnels) {
  if (!sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK)) GTEST_SKIP() << "proxytunnel is not installed";
  LocalPlatformOptions options;
  options.mariadb = true;
  auto platform = LocalPlatform::Start(options);
  ASSERT_TRUE(platform) << platform.error().Message();
  // The platform's status reports a state for each database engine, and "unavailable" marks an
  // engine that is not installed.
  const json status = (*platform)->Local("status")["databases"];
  if (status["postgresql"]["state"] == "unavailable") GTEST_SKIP() << "PostgreSQL is not installed";
  const bool mariadb = status["mysql"]["state"] != "unavailable";

  struct Db {
    const char* kind;
    int vm_port;
    const char* user;
    const char* password;
    const char* database;
  };
  // The passwords hold spaces and both kinds of quote, so the listing passes only if credentials
  // get through every quoting layer intact. The ports are the database ports inside the VM.
  std::vector<Db> dbs = {{"postgresql", 5432, "shop", "pa ss'word", "shopdb"}};
  if (mariadb) dbs.push_back({"mysql", 3306, "crm", "p w'x\"y", "crmdb"});
  json listeners = json::object();
  for (const Db& d : dbs) {
    // One db listener per kind, keyed by the kind. They make up the dataset configuration the VM
    // is created with.
    listeners[d.kind] = {{"type", "db"}, {"db_type", d.kind}, {"db_user", d.user}, {"db_password", d.password},
                         {"db_port", d.vm_port}, {"db_database", d.database}};
  }
  auto vm = (*platform)->CreateVm("tables", "base", LocalPlatform::DatasetConfig(listeners));
  ASSERT_TRUE(vm) << vm.error().Message();
  // Polls every 100 ms for up to 120 s. The VM counts as ready only when each database it reports
  // is "ready"; an empty list passes the first check.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < until) {
    ready = true;
    const json vm_dbs = (*platform)->Local("vms/" + vm->public_id)["databases"];
    for (const auto& d : vm_dbs) ready = ready && d["state"] == "ready";
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(ready) << (*platform)->Local("vms/" + vm->public_id).dump();

  // Sets the platform's environment in this process, which the tunnels opened below rely on.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : (*platform)->Env()) env.push_back(std::make_unique<ScopedEnv>(name, value));
  json targets = json::array();
  std::vector<std::shared_ptr<base::Process>> tunnels;
  for (const Db& d : dbs) {
    // The script gets the tunnel's local port in place of the VM port.
    auto tunnel = sdk::OpenTemporaryProxytunnel((*platform)->ApiURL(), vm->public_id, d.vm_port);
    ASSERT_TRUE(tunnel) << tunnel.error().Message();
    tunnels.push_back(tunnel->process);
    targets.push_back({{"kind", d.kind}, {"port", tunnel->local_port}, {"user", d.user}, {"password", d.password},
                       {"database", d.database}});
  }
  auto run = base::Run({.args = {"/usr/bin/python3", SourceDir() + "/tests/scripts/list_tables_check.py", "-v"},
                        .env = {{"TAVRO_SCRIPTS_DIR", BuildDir()}, {"TAVRO_TEST_DATABASES", targets.dump()}}});
  // Closed before any assertion, because a failing ASSERT returns at once and would leave the
  // tunnels running.
  for (auto& t : tunnels) sdk::CloseTemporaryProxytunnel(t);
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_TRUE(run->status.Success()) << run->output;
  // Success alone is not enough: any target the script reports as skipped fails the test.
  EXPECT_EQ(run->output.find("skipped"), std::string::npos) << run->output;
}

}  // namespace
}  // namespace tavro::testing
