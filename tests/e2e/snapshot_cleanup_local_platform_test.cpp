// The pre-snapshot cleanup against the local platform's PostgreSQL and MariaDB, reached
// through real temporary tunnels (proxytunnel and the platform's CONNECT proxy), and its
// environment-state endpoint; then the whole snapshot and the checkpoint built on it
// (cleanup, merge into the Hub's main, the request) with their deadlines made short.

#include <gtest/gtest.h>


#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "sdk/models/codec.hpp"
#include "cli/utils/snapshot_cleanup.hpp"
#include "cli/workflows/snapshot.hpp"
#include "sdk/utils/proxytunnel.hpp"
#include "sdk/utils/sql_handle.hpp"
#include "support/local_platform.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_state.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Passwords with a blank and quote characters, so the settings must reach each database server
// intact; the PostgreSQL one is also searched for in the debug log, where it must never appear.
constexpr const char* kPgPassword = "pa ss'word";
constexpr const char* kMyPassword = "p w'x\"y";

// Builds a dataset's listeners with one listener named "db"; CreateVm passes it through
// LocalPlatform::DatasetConfig, and AuditRows later looks the database up by the `database` name
// given here.
json DbListener(const std::string& type, const std::string& user, const std::string& password, int port,
                const std::string& database) {
  return {{"db", {{"type", "db"}, {"db_type", type}, {"db_user", user}, {"db_password", password},
                  {"db_port", port}, {"db_database", database}}}};
}

// One local platform serves the whole suite (MariaDB asked for). Each test gets a fresh HOME,
// working directory, platform environment and client, so logs, tunnels counted from the log and
// tavro's files never carry over between tests.
class SnapshotCleanupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without proxytunnel no temporary tunnel can be opened, so the suite records a skip before
    // starting any platform.
    if (!sdk::FindProxytunnelPath(sdk::TunnelRules::kSDK)) {
      skip_ = "proxytunnel is not installed";
      return;
    }
    LocalPlatformOptions options;
    options.mariadb = true;
    auto started = LocalPlatform::Start(options);
    // A failed start is kept as a message rather than a skip, so each SetUp fails loudly with the
    // reason through its ASSERT_NE.
    if (!started) {
      start_error_ = started.error().Message();
      return;
    }
    // The platform is taken out of its unique_ptr and kept in a static raw pointer;
    // TearDownTestSuite deletes it.
    platform_ = started->release();
    // A missing PostgreSQL skips every test; a missing MariaDB only clears mariadb_, which turns
    // off the MySQL cases.
    if (platform_->Local("status")["databases"]["postgresql"]["state"] == "unavailable") {
      skip_ = "PostgreSQL is not installed";
    }
    mariadb_ = platform_->Local("status")["databases"]["mysql"]["state"] != "unavailable";
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }

  // Order matters: skip first, then require the platform, then export its environment before the
  // client is built from it.
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(platform_, nullptr) << start_error_;
    // The client built below reads the platform's URL and credentials from these variables.
    for (const auto& [name, value] : platform_->Env()) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    ASSERT_TRUE(cli::InitLogger());
    // MaxRetries 0 makes a refused or failed request end at once, so the error messages the tests
    // compare come straight from the first attempt.
    client_ = sdk::NewClientFromEnvironment({sdk::WithRetryConfig({.MaxRetries = 0})}).value();
  }

  // public_id addresses the VM in the platform's local state and in tunnels; job_group_id goes
  // with the environment-state request, and a wrong one ("jg-unknown") is refused with 404.
  struct Vm {
    std::string public_id;
    std::string job_group_id;
  };
  // Creates a "base" VM, then polls every 100 ms for up to 120 s until every database reports
  // "ready". On a timeout it returns anyway and later row counts fail; on a failed create it
  // records the failure and returns empty ids.
  Vm CreateVm(const std::string& alias, const json& listeners, const std::string& service = "") {
    auto vm = platform_->CreateVm(alias, "base", LocalPlatform::DatasetConfig(listeners), service);
    EXPECT_TRUE(vm) << vm.error().Message();
    if (!vm) return {};
    // The databases are made while the VM starts; the first VM also starts the servers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      bool ready = true;
      const json dbs = platform_->Local("vms/" + vm->public_id)["databases"];
      // An empty database list leaves `ready` true, so a VM without listeners is returned at once.
      for (const auto& d : dbs) ready = ready && d["state"] == "ready";
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {vm->public_id, vm->job_group_id};
  }

  // Returns a database's audit_log row count, or the string "no such database", which equals no
  // number, so an EXPECT_EQ against a count fails and prints that text.
  json AuditRows(const std::string& public_id, const std::string& database) {
    const json dbs = platform_->Local("vms/" + public_id)["databases"];
    for (const auto& d : dbs) {
      if (d["database"] == database) return d["audit_log_rows"];
    }
    return "no such database";
  }
  // The number of environment-state clears the platform has recorded for the VM; tests compare it
  // before and after to prove one request per cleanup run.
  int EnvClears(const std::string& public_id) {
    return platform_->Local("vms/" + public_id)["env_state"]["clears"].get<int>();
  }
  // Read afresh on every call: the log grows through the test, so each search sees everything
  // written so far.
  std::string Log() { return base::ReadFile(home_.Path(".tavro/debug.log")).value_or(""); }

  // The temporary tunnels the cleanup started (from its debug lines); each must be gone,
  // killed and reaped.
  std::vector<pid_t> TunnelPids() {
    std::vector<pid_t> pids;
    const std::string marker = "Temporary proxytunnel started with PID: ";
    const std::string log = Log();
    // Searching again from at + 1 finds each marker once; the PID is the text up to the next
    // blank.
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      const std::string rest = log.substr(at + marker.size());
      long long pid = 0;
      // A PID that does not parse is dropped, which lowers the count and so fails
      // ExpectTunnelsGone's size check.
      if (base::ParseInt(rest.substr(0, rest.find(' ')), pid)) pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
  }
  // `count` is the total number of tunnels started since the test began, since the log holds every
  // run; each of them must then exit within 10 s.
  void ExpectTunnelsGone(std::size_t count) {
    const auto pids = TunnelPids();
    EXPECT_EQ(pids.size(), count) << Log();
    for (pid_t pid : pids) EXPECT_TRUE(WaitUntilGone(pid, std::chrono::seconds(10))) << "tunnel " << pid << " is left";
  }

  // Static state written once by SetUpTestSuite and read by each test's SetUp.
  static inline LocalPlatform* platform_ = nullptr;
  static inline std::string skip_;
  static inline std::string start_error_;
  static inline bool mariadb_ = false;
  TempDir home_;
  TempDir work_;
  // Members initialize in declaration order, so home_ and work_ exist before HOME and the working
  // directory point at them.
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedCwd cwd_{work_.path()};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::shared_ptr<const sdk::TavroClient> client_;
};

// Three ways to the settings on one VM: the service's preset, settings entered by hand, and none
// at all.
TEST_F(SnapshotCleanupTest, PostgresPresetEnteredSettingsAndNoSettings) {
  const Vm vm = CreateVm("pg", DbListener("postgresql", "app", kPgPassword, 5432, "appdb"), "bugsink");
  // Each database starts with 3 audit rows, so the counts afterwards show which databases a
  // cleanup emptied and which it left alone.
  ASSERT_EQ(AuditRows(vm.public_id, "appdb"), 3);
  ASSERT_EQ(AuditRows(vm.public_id, "bugsink"), 3);

  // Resolved: no project file, no custom entry, so the bugsink preset with the databases
  // "postgres" (no audit_log there, skipped) and "bugsink" (emptied).
  auto preset = cli::PreSnapshotCleanup(*client_, vm.public_id, vm.job_group_id, "bugsink", "base");
  ASSERT_TRUE(preset) << preset.error().Message() << "\n" << Log();
  // False means the cleanup ran without needing settings from the user; the unknown service below
  // yields true.
  EXPECT_FALSE(*preset);
  EXPECT_EQ(AuditRows(vm.public_id, "bugsink"), 0);
  EXPECT_EQ(AuditRows(vm.public_id, "appdb"), 3);
  // One environment-state clear per cleanup run that got as far as the request.
  EXPECT_EQ(EnvClears(vm.public_id), 1);
  EXPECT_NE(Log().find("Using preset DB config for service: bugsink"), std::string::npos);
  EXPECT_NE(Log().find("Successfully cleared audit_log from database(s)"), std::string::npos);
  EXPECT_NE(Log().find("Pre-snapshot cleanup completed successfully"), std::string::npos);

  // Entered by the user: a password with a blank and a single quote.
  const cli::DBConfig entered{.DBType = "postgresql", .User = "app", .Password = kPgPassword, .DestPort = 5432,
                              .Databases = {"postgres", "appdb"}};
  // "postgres" is named too; the cleanup still succeeds because "appdb" is cleared.
  ASSERT_TRUE(cli::PreSnapshotCleanupWithConfig(*client_, vm.public_id, vm.job_group_id, entered)) << Log();
  EXPECT_EQ(AuditRows(vm.public_id, "appdb"), 0);
  EXPECT_EQ(EnvClears(vm.public_id), 2);

  // Nothing to go by: the user must enter the settings; no tunnel, no request.
  auto none = cli::PreSnapshotCleanup(*client_, vm.public_id, vm.job_group_id, "unknown-service", "base");
  ASSERT_TRUE(none);
  EXPECT_TRUE(*none);
  // Still 2: with no settings to go by, no request is sent.
  EXPECT_EQ(EnvClears(vm.public_id), 2);
  EXPECT_NE(Log().find("No DB config found for service: unknown-service, dataset: base, manual entry required"),
            std::string::npos);
  // One tunnel for the preset run and one for the entered one; the run without settings opened
  // none.
  ExpectTunnelsGone(2);
  EXPECT_EQ(Log().find(kPgPassword), std::string::npos);
}

// audit_log is made undeletable by a plain DELETE, and the cleanup must empty it anyway.
TEST_F(SnapshotCleanupTest, MySQLTableUnderAForeignKey) {
  if (!mariadb_) GTEST_SKIP() << "MariaDB is not installed";
  const Vm vm = CreateVm("my", DbListener("mysql", "espo", kMyPassword, 3306, "espocrm"));
  ASSERT_EQ(AuditRows(vm.public_id, "espocrm"), 3);
  {
    // Another table points at audit_log: a plain DELETE is refused.
    auto tunnel = sdk::OpenTemporaryProxytunnel(client_->GetBaseURL(), vm.public_id, 3306);
    ASSERT_TRUE(tunnel) << tunnel.error().Message();
    const base::Context ctx = base::Context::WithTimeout({}, std::chrono::seconds(30));
    auto db = sdk::OpenMySQL({"127.0.0.1", tunnel->local_port, "espo", kMyPassword, "espocrm"}, ctx);
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE((*db)->Exec("CREATE TABLE audit_ref (id INT PRIMARY KEY, audit_id BIGINT NOT NULL, "
                            "FOREIGN KEY (audit_id) REFERENCES audit_log (id)) ENGINE=InnoDB"));
    ASSERT_TRUE((*db)->Exec("INSERT INTO audit_ref VALUES (1, 1), (2, 2)"));
    auto refused = (*db)->Exec("DELETE FROM audit_log");
    // Proves the foreign key is in force before the cleanup is tried, so a later empty table
    // cannot come from a plain DELETE.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().Message().find("foreign key constraint"), std::string::npos) << refused.error().Message();
    // The connection is closed before its tunnel, so the client is not left talking through a
    // process that has exited.
    db->reset();
    sdk::CloseTemporaryProxytunnel(tunnel->process);
  }
  const cli::DBConfig config{.DBType = "mysql", .User = "espo", .Password = kMyPassword, .DestPort = 3306,
                             .Databases = {"espocrm"}};
  ASSERT_TRUE(cli::PreSnapshotCleanupWithConfig(*client_, vm.public_id, vm.job_group_id, config)) << Log();
  EXPECT_EQ(AuditRows(vm.public_id, "espocrm"), 0);
  EXPECT_NE(Log().find("Successfully cleared audit_log from database(s)"), std::string::npos) << Log();
  // Exactly one tunnel start is expected in the log across the whole test, and it must be gone.
  ExpectTunnelsGone(1);
}

// Each failure differs (no forwarding, bad login, unsupported kind), yet all end in the same
// message and still clear the environment state.
TEST_F(SnapshotCleanupTest, UnreachableDatabasesStillClearTheStateButFailTheCleanup) {
  const Vm vm = CreateVm("unreachable", nullptr);
  struct Case {
    const char* name;
    cli::DBConfig config;
  };
  const Case cases[] = {
      // The proxy forwards no such port of the VM: every connection ends at once.
      {"closed port", {.DBType = "postgresql", .User = "u", .Password = "p", .DestPort = 5433, .Databases = {"a", "b"}}},
      {"wrong password", {.DBType = "postgresql", .User = "bugsink", .Password = "x", .DestPort = 5432, .Databases = {"bugsink"}}},
      {"unknown kind", {.DBType = "sqlite", .User = "u", .Password = "p", .DestPort = 5432, .Databases = {"a"}}},
  };
  // Baseline for the running count checked after each case.
  int clears = EnvClears(vm.public_id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cli::PreSnapshotCleanupWithConfig(*client_, vm.public_id, vm.job_group_id, c.config);
    ASSERT_FALSE(r) << Log();
    EXPECT_EQ(r.error().Message(), "failed to clear audit_log: could not find or clear audit_log table in any database");
    // Pre-increment: each failed case must add exactly one clear, whatever went wrong with the
    // databases.
    EXPECT_EQ(EnvClears(vm.public_id), ++clears) << "the environment state is cleared all the same";
  }
  // One tunnel per case, the unsupported kind included, and all three must have exited.
  ExpectTunnelsGone(3);
}

TEST_F(SnapshotCleanupTest, DeadlinesBoundConnectionsAndStatements) {
  // A server that accepts and never speaks.
  int silent_port = 0;
  // Port 0 asks the system for a free port, which is written back into silent_port.
  Socket silent = ListenLoopback(0, silent_port);
  const sdk::SqlTarget target{"127.0.0.1", silent_port, "u", "p", "d"};
  // Both openers share a signature, so one loop checks each against the silent server; the 300 ms
  // deadline must end a handshake that never gets an answer.
  for (auto open : {&sdk::OpenPostgres, &sdk::OpenMySQL}) {
    auto db = open(target, base::Context::WithTimeout({}, std::chrono::milliseconds(300)));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Message(), "context deadline exceeded");
  }

  // Statements on real servers that outlive the deadline.
  const Vm vm = CreateVm("slow", mariadb_ ? DbListener("mysql", "espo2", kMyPassword, 3306, "slowdb") : json(nullptr),
                         "bugsink");
  struct Case {
    const char* name;
    int port;
    decltype(&sdk::OpenPostgres) open;
    sdk::SqlTarget target;
    const char* sleep;
  };
  // Target ports stay 0 until each tunnel's local port is known.
  std::vector<Case> cases = {{"postgresql", 5432, &sdk::OpenPostgres, {"127.0.0.1", 0, "bugsink", "bugsink", "bugsink"},
                              "SELECT pg_sleep(60)"}};
  if (mariadb_) cases.push_back({"mysql", 3306, &sdk::OpenMySQL, {"127.0.0.1", 0, "espo2", kMyPassword, "slowdb"}, "SELECT SLEEP(60)"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tunnel = sdk::OpenTemporaryProxytunnel(client_->GetBaseURL(), vm.public_id, c.port);
    ASSERT_TRUE(tunnel) << tunnel.error().Message();
    c.target.port = tunnel->local_port;
    // One 3 s deadline covers opening, pinging and the 60 s sleep, so the sleep must be cut off by
    // it.
    auto db = c.open(c.target, base::Context::WithTimeout({}, std::chrono::seconds(3)));
    ASSERT_TRUE(db) << db.error().Message();
    // The ping proves the link works, so the failed Exec below comes from the deadline and not
    // from a broken connection.
    ASSERT_TRUE((*db)->Ping());
    auto slept = (*db)->Exec(c.sleep);
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().Message(), "context deadline exceeded");
    db->reset();
    sdk::CloseTemporaryProxytunnel(tunnel->process);
  }
}

TEST_F(SnapshotCleanupTest, EnvironmentStateRefusedFailsAndClosesTheTunnel) {
  const Vm vm = CreateVm("state", nullptr, "bugsink");
  const cli::DBConfig config{.DBType = "postgresql", .User = "bugsink", .Password = "bugsink", .DestPort = 5432,
                             .Databases = {"bugsink"}};
  // A job group the platform does not know, so the environment-state request is refused.
  auto r = cli::PreSnapshotCleanupWithConfig(*client_, vm.public_id, "jg-unknown", config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to clear env state: /env/state returned status 404");
  // The audit log was emptied before the refusal.
  EXPECT_EQ(AuditRows(vm.public_id, "bugsink"), 0);
  // The tunnel is closed even though the cleanup fails after using it.
  ExpectTunnelsGone(1);
}

// ---- The snapshot and the checkpoint ----

class SnapshotPipelineTest : public SnapshotCleanupTest {
 protected:
  // A new branch of the seeded "espocrm" repository with one commit, pushed to the Hub
  // as Start Service would; returns its head.
  std::string PushBranch(const std::string& branch) {
    // The Hub URL with credentials, so clone and push need no prompt.
    const std::string url = platform_->CredentialedCloneURL(
        platform_->HubURL() + "/" + platform_->HubCredentials().OrgName + "/espocrm.git");
    const std::string dir = work_.Path("hub-" + branch);
    // Runs git in `in` with a fixed author and committer, so commits work without a user git
    // config; returns the trimmed output, or "" after recording a failure.
    auto git = [&](std::vector<std::string> args, const std::string& in) {
      args.insert(args.begin(), "git");
      auto r = base::Run({.args = std::move(args),
                          .dir = in,
                          .env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@e"},
                                  {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@e"}}});
      EXPECT_TRUE(r && r->status.Success()) << (r ? r->output : r.error().Message());
      return r ? base::Trim(r->output) : std::string();
    };
    // Each branch is cloned fresh from the Hub, so it starts from main as main is at that moment.
    git({"clone", "-q", url, dir}, work_.path());
    git({"checkout", "-q", "-b", branch}, dir);
    work_.Write("hub-" + branch + "/change.txt", branch);
    git({"add", "."}, dir);
    git({"commit", "-q", "-m", branch}, dir);
    git({"push", "-q", "origin", branch}, dir);
    // The branch head, compared later against main after the merge and against the artifact's git
    // hash.
    return git({"rev-parse", "HEAD"}, dir);
  }
  // A ref of the seeded "espocrm" repository in the platform's state, or "" when the repository or
  // ref is absent.
  std::string HubRef(const std::string& ref) {
    for (const auto& r : platform_->Local("repos")) {
      if (r["name"] == "espocrm") return r["refs"].value(ref, "");
    }
    return "";
  }
  // The newest artifact is taken as the last entry of the platform's list; Artifacts counts them,
  // to prove a request was or was not made.
  json LastArtifact() { return platform_->Local("artifacts").back(); }
  std::size_t Artifacts() { return platform_->Local("artifacts").size(); }
  std::string ErrorLog() { return base::ReadFile(work_.Path("tavro_error.log")).value_or(""); }

  // A request deadline short enough for the stalling cases to end quickly.
  static constexpr auto kQuick = std::chrono::milliseconds(300);
  std::vector<std::string> printed_;
  // Collects lines the pipeline prints above the frame; only an unwritable error log should
  // produce one.
  cli::LineSink printer_ = [this](std::string line) { printed_.push_back(std::move(line)); };
};

TEST_F(SnapshotPipelineTest, CleansMergesAndSendsTheChosenDataset) {
  const Vm vm = CreateVm("snap", DbListener("postgresql", "app", kPgPassword, 5432, "appdb"), "espocrm");
  ASSERT_EQ(AuditRows(vm.public_id, "appdb"), 3);
  // Write returns the absolute path, which goes into flows_path below.
  const std::string flows = work_.Write("flows/flows.json", R"({"flows": ["login"]})");
  // The chosen dataset names the database; an absolute flows path inside the project is
  // taken as it is.
  work_.Write("tavro-config.yml", "service: espocrm\ndatasets:\n  sales:\n    compute:\n      cpus: 2\n"
                                  "      memory: 2048\n      app_port: 8080\n      tavro_messaging_port: 9090\n"
                                  "    metadata:\n      flows_path: " + flows + "\n    listeners:\n      db:\n"
                                  "        type: db\n        db_type: postgresql\n        db_user: app\n"
                                  "        db_password: \"pa ss'word\"\n        db_port: 5432\n        db_database: appdb\n");
  const std::string head = PushBranch("workspace-100");
  const int clears = EnvClears(vm.public_id);

  // Fields in order: service, VM, job group, last pushed branch, dataset, entered settings (none:
  // resolve them from tavro-config.yml).
  cli::SnapshotInputs in{"espocrm", vm.public_id, vm.job_group_id, "workspace-100", "sales", std::nullopt};
  auto out = cli::TakeSnapshot(*client_, in, {}, printer_);
  ASSERT_FALSE(out.err) << out.err->Message() << "\n" << Log();

  EXPECT_EQ(AuditRows(vm.public_id, "appdb"), 0);
  EXPECT_EQ(EnvClears(vm.public_id), clears + 1);
  // The branch was merged: main now points at the pushed head.
  EXPECT_EQ(HubRef("refs/heads/main"), head);
  const json art = LastArtifact();
  EXPECT_EQ(art["artifact_id"], out.response.ArtifactId);
  EXPECT_EQ(art["dataset"], "sales");
  EXPECT_EQ(art["git_hash"], head);
  EXPECT_EQ(art["git_hash_in_hub"], true);
  EXPECT_EQ(out.response.GitHash, head);
  // The flows file travels verbatim; its 20 bytes are the count in the debug line below.
  EXPECT_EQ(art["flows"], R"({"flows": ["login"]})");
  EXPECT_EQ(art["internal_app_port"], 8080);
  EXPECT_EQ(art["messaging_port"], 9090);
  auto sent = sdk::DecodeDatasetYAML(art["tavro_config"].get<std::string>());
  ASSERT_TRUE(sent) << art["tavro_config"];
  EXPECT_EQ(sent->Compute.AppPort, 8080);
  EXPECT_EQ(sent->Metadata.FlowsPath, flows);
  // The expected byte count comes from re-encoding what was sent, so it follows the encoder rather
  // than a fixed number.
  const std::size_t yaml_bytes = sdk::EncodeYAML(*sent).size();
  EXPECT_EQ(out.debugInfo, (std::vector<std::string>{fmt::format("  ✓ Loaded dataset config ({} bytes)", yaml_bytes),
                                                      "  ✓ Loaded flows (20 bytes)"}));
  for (const char* line : {"Starting pre-snapshot cleanup for service: espocrm, dataset: sales",
                           "Using DB config from tavro-config.yml for service: espocrm, dataset: sales",
                           "Calling CreateSnapshot for: ", "Snapshot created successfully: "}) {
    EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
  }
  EXPECT_EQ(Log().find(kPgPassword), std::string::npos);
  // No failure of the pipeline was written to the error log.
  EXPECT_EQ(ErrorLog().find("failed"), std::string::npos) << ErrorLog();
  ExpectTunnelsGone(1);
}

TEST_F(SnapshotPipelineTest, FailuresAreShownAndLoggedAndOnlyAFailedMergeStopsTheSnapshot) {
  // The environment state is refused: the cleanup fails, and says so beside the result.
  const Vm vm = CreateVm("fail-state", DbListener("postgresql", "app2", kPgPassword, 5432, "app2db"), "espocrm");
  // The "base" dataset here names no listener and no ports.
  work_.Write("tavro-config.yml", "service: espocrm\ndatasets:\n  base:\n    compute: {cpus: 1, memory: 512}\n");
  const cli::DBConfig entered{.DBType = "postgresql", .User = "app2", .Password = kPgPassword, .DestPort = 5432,
                              .Databases = {"app2db"}};
  // Settings are entered and no branch is given, so there is nothing to merge.
  cli::SnapshotInputs in{"espocrm", vm.public_id, vm.job_group_id, "", "base", entered};
  auto cleaned = cli::TakeSnapshot(*client_, in, {}, printer_);
  ASSERT_FALSE(cleaned.err) << cleaned.err->Message();
  EXPECT_EQ(AuditRows(vm.public_id, "app2db"), 0) << "the entered settings were used";
  // Entered settings replace only the database description: the chosen dataset's YAML
  // still travels.
  ASSERT_EQ(cleaned.debugInfo.size(), 2u);
  EXPECT_TRUE(cleaned.debugInfo[0].starts_with("⚠️  Pre-snapshot cleanup failed: failed to clear env state: "))
      << cleaned.debugInfo[0];
  EXPECT_TRUE(cleaned.debugInfo[1].starts_with("  ✓ Loaded dataset config (")) << cleaned.debugInfo[1];
  EXPECT_EQ(LastArtifact()["git_hash"], "") << "no branch, no merge, no hash";
  auto sent = sdk::DecodeDatasetYAML(LastArtifact()["tavro_config"].get<std::string>());
  ASSERT_TRUE(sent) << LastArtifact()["tavro_config"];
  EXPECT_EQ(sent->Compute.Cpus, 1);
  EXPECT_TRUE(LastArtifact()["internal_app_port"].is_null()) << "the dataset names no port";
  EXPECT_TRUE(LastArtifact()["messaging_port"].is_null());
  EXPECT_NE(Log().find("Starting pre-snapshot cleanup with provided DB config for service: espocrm"), std::string::npos);

  // Settings that cannot be found: said so, and the snapshot still goes ahead.
  cli::SnapshotInputs unknown{"no-settings-service", vm.public_id, vm.job_group_id, "", "base", std::nullopt};
  auto unresolved = cli::TakeSnapshot(*client_, unknown, {}, printer_);
  ASSERT_FALSE(unresolved.err) << unresolved.err->Message();
  EXPECT_EQ(unresolved.debugInfo.front(), "⚠️  Pre-snapshot cleanup failed: database settings needed but not provided");

  // `main` moved on after the branch was pushed: nothing is requested.
  const std::string pushed = PushBranch("workspace-200");
  PushBranch("workspace-201");
  in.lastPushedBranch = "workspace-201";
  ASSERT_FALSE(cli::TakeSnapshot(*client_, in, {}, printer_).err);
  ASSERT_EQ(HubRef("refs/heads/main"), HubRef("refs/heads/workspace-201"));
  // The artifact count before the refused merge; it must not change.
  const std::size_t before = Artifacts();
  in.lastPushedBranch = "workspace-200";
  auto refused = cli::TakeSnapshot(*client_, in, {}, printer_);
  ASSERT_TRUE(refused.err);
  EXPECT_TRUE(refused.err->Message().starts_with("failed to merge branch to main: failed to push to main: "))
      << refused.err->Message();
  EXPECT_EQ(Artifacts(), before);
  EXPECT_NE(ErrorLog().find("Failed to merge branch to main: failed to push to main: "), std::string::npos) << ErrorLog();
  EXPECT_NE(HubRef("refs/heads/main"), pushed);

  // A refusal, then no answer in time; both go to tavro_error.log.
  in.lastPushedBranch.clear();
  in.enteredConfig.reset();
  struct Case {
    const char* dataset;
    std::string err_start;
  };
  // These dataset names make the local platform refuse with a 400, or not answer before the 300 ms
  // request deadline.
  for (const Case& c : {Case{"base-fail-snapshot", "API error (400): "}, Case{"base-fail-snapshot-stall", cli::kNoAnswerInTime}}) {
    SCOPED_TRACE(c.dataset);
    in.dataset = c.dataset;
    auto failed = cli::TakeSnapshot(*client_, in, {.request = kQuick}, printer_);
    ASSERT_TRUE(failed.err);
    EXPECT_TRUE(failed.err->Message().starts_with(c.err_start)) << failed.err->Message();
    EXPECT_NE(ErrorLog().find(fmt::format("API: CreateSnapshot failed for {}: {}", vm.public_id, c.err_start)),
              std::string::npos)
        << ErrorLog();
    EXPECT_EQ(Artifacts(), before);
  }
  // Every failure so far went to the error log; nothing was printed above the frame.
  EXPECT_TRUE(printed_.empty());

  // An error log that cannot be written is named above the frame instead.
  ASSERT_TRUE(base::RemoveAll(work_.Path("tavro_error.log")));
  ASSERT_TRUE(base::MkdirAll(work_.Path("tavro_error.log"), 0755));
  in.dataset = "base-fail-snapshot";
  ASSERT_TRUE(cli::TakeSnapshot(*client_, in, {}, printer_).err);
  // The one printed line names the failed write instead.
  ASSERT_EQ(printed_.size(), 1u);
  EXPECT_TRUE(printed_[0].starts_with("Failed to write error log: ")) << printed_[0];
}

// Whatever way the settings come, a cleanup that did not run or failed is named beside
// the result, and the snapshot is still taken; a listener without a port or a user is
// passed over by name and never tried on port 0.
TEST_F(SnapshotPipelineTest, ACleanupThatDidNotRunWholeIsShownOnEveryPath) {
  const Vm vm = CreateVm("paths", DbListener("postgresql", "app4", kPgPassword, 5432, "app4db"), "bugsink");
  // Makes the YAML of a PostgreSQL listener named "db"; `fields` adds the user, password, port and
  // database lines each dataset has or lacks.
  auto listener = [](const std::string& fields) {
    return "    listeners:\n      db:\n        type: db\n        db_type: postgresql\n" + fields;
  };
  work_.Write("tavro-config.yml",
              "service: espocrm\ndatasets:\n"
              "  fine:\n" + listener("        db_user: app4\n        db_password: \"pa ss'word\"\n"
                                     "        db_port: 5432\n        db_database: app4db\n") +
              "  closed:\n" + listener("        db_user: app4\n        db_port: 5433\n        db_database: app4db\n") +
              "  noport:\n" + listener("        db_user: app4\n        db_database: app4db\n") +
              "  nouser:\n" + listener("        db_port: 5432\n        db_database: app4db\n"));
  const std::string noport = "⚠️  DB listener \"db\" of dataset \"noport\" in tavro-config.yml skipped: no db_port";
  const std::string nouser = "⚠️  DB listener \"db\" of dataset \"nouser\" in tavro-config.yml skipped: no db_user";
  const std::string failed = "⚠️  Pre-snapshot cleanup failed: ";
  // Entered settings with port 0; the cleanup must refuse them without opening a tunnel.
  const cli::DBConfig portless{.DBType = "postgresql", .User = "app4", .Password = "x", .DestPort = 0, .Databases = {"app4db"}};
  const cli::DBConfig good{.DBType = "postgresql", .User = "app4", .Password = kPgPassword, .DestPort = 5432,
                           .Databases = {"app4db"}};
  struct Case {
    const char* name;
    std::string service;
    std::string dataset;
    std::optional<cli::DBConfig> entered;
    // An empty job group stands for the VM's own, picked when the inputs are built.
    std::string jobGroup;  // empty: the VM's own
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"found and whole", "espocrm", "fine", std::nullopt, "", {}},
      {"found, the database unreachable", "espocrm", "closed", std::nullopt, "",
       {failed + "failed to clear audit_log: could not find or clear audit_log table in any database"}},
      {"no port, nothing behind it", "espocrm", "noport", std::nullopt, "",
       {noport, failed + "database settings needed but not provided"}},
      {"no user, the preset behind it", "bugsink", "nouser", std::nullopt, "", {nouser}},
      {"entered and whole", "espocrm", "fine", good, "", {}},
      {"entered without a port", "espocrm", "fine", portless, "",
       {failed + "the database settings name no port on the VM (0); no tunnel opened"}},
      {"entered, the state refused", "espocrm", "fine", good, "jg-unknown",
       {failed + "failed to clear env state: /env/state returned status 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted per case, so each run must add exactly one artifact.
    const std::size_t before = Artifacts();
    cli::SnapshotInputs in{c.service, vm.public_id, c.jobGroup.empty() ? vm.job_group_id : c.jobGroup, "", c.dataset,
                           c.entered};
    auto out = cli::TakeSnapshot(*client_, in, {}, printer_);
    ASSERT_FALSE(out.err) << out.err->Message();
    EXPECT_EQ(Artifacts(), before + 1) << "the snapshot is taken all the same";
    std::vector<std::string> warnings;
    for (const auto& line : out.debugInfo) {
      // Only the warning lines are compared; the dataset line varies with the dataset.
      if (line.starts_with("⚠️")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
  // No tunnel was ever asked for port 0, from either the portless listener or the portless entry.
  EXPECT_EQ(Log().find("proxytunnel for port 0"), std::string::npos) << Log();
  // Five tunnels: "fine", "closed", "nouser" through the preset, and both entered runs with a
  // port; the portless cases open none.
  ExpectTunnelsGone(5);
}

TEST_F(SnapshotPipelineTest, CheckpointSendsTheCheckpointDatasetAndNothingBefore) {
  const Vm vm = CreateVm("ckpt", DbListener("postgresql", "app3", kPgPassword, 5432, "app3db"), "espocrm");
  const int clears = EnvClears(vm.public_id);
  // Service, dataset and VM, with a 30 s deadline for the checkpoint request.
  auto made = cli::TakeCheckpoint(*client_, {"espocrm", "sales", vm.public_id}, std::chrono::seconds(30), printer_);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(LastArtifact()["artifact_id"], made->ArtifactId);
  EXPECT_EQ(LastArtifact()["kind"], "checkpoint");
  // The platform records the checkpoint under the dataset prefixed with "ckpt-".
  EXPECT_EQ(LastArtifact()["dataset"], "ckpt-sales");
  EXPECT_EQ(AuditRows(vm.public_id, "app3db"), 3) << "a checkpoint cleans nothing";
  EXPECT_EQ(EnvClears(vm.public_id), clears);
  EXPECT_NE(Log().find("Checkpoint created successfully: " + made->ArtifactId), std::string::npos);

  // This dataset stalls past the 300 ms deadline, so the checkpoint ends with no answer in time.
  auto held = cli::TakeCheckpoint(*client_, {"espocrm", "fail-checkpoint-stall", vm.public_id}, kQuick, printer_);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Message(), cli::kNoAnswerInTime);
  EXPECT_NE(ErrorLog().find("API: CreateCheckpoint failed for " + vm.public_id + ": " + cli::kNoAnswerInTime),
            std::string::npos)
      << ErrorLog();
}

}  // namespace
}  // namespace tavro::testing
