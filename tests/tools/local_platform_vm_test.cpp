// VMs reached as tavro reaches them: ssh through proxytunnel and the platform's CONNECT
// proxy with the host block tavro writes, database clients through a proxytunnel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "local-platform/net_util.hpp"
#include "support/eventually.hpp"
#include "support/local_platform.hpp"
#include "support/proc_state.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Looks proxytunnel up on PATH and returns its full path, or an empty string when it is not
// installed. Both fixtures skip on empty, and the same path goes into the Tunnel arguments and
// into the ProxyCommand of the host block.
std::string Proxytunnel() {
  auto p = base::LookPath("proxytunnel");
  return p ? *p : "";
}

// Polls a loopback port until a connect succeeds or the timeout has passed. Each attempt is
// bounded at 100 ms, with 20 ms between attempts. The do-while makes at least one attempt even
// with a zero timeout. A short timeout, such as the 200 ms used after a VM is deleted, still gives
// a few tries before the port is called closed.
bool PortOpen(int port, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (auto fd = local_platform::ConnectLoopback(port, std::chrono::milliseconds(100))) {
      ::close(*fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// A proxytunnel listening on a local port, as tavro's temporary tunnel runs it.
class Tunnel {
 public:
  // The -P value is proxytunnel's proxy login in user:password form. Its user part carries the
  // VM's public id and port, and the platform records that pair with the tunnel. -d is the
  // destination sent in CONNECT, and -a is the local port this proxytunnel listens on.
  Tunnel(const LocalPlatform& p, const std::string& public_id, int vm_port) : port_(local_platform::FreeLoopbackPort().value_or(0)) {
    base::ProcessSpec spec;
    spec.args = {Proxytunnel(), "-p", p.Proxy(), "-P", public_id + "@" + std::to_string(vm_port) + ":kavimlo",
                 "-d", "127.0.0.1:" + std::to_string(vm_port), "-a", std::to_string(port_), "-v",
                 "--no-check-certificate"};
    // A failed start leaves process_ empty, so the destructor has nothing to stop. Up() is true
    // only if the process started and its local port then accepted a connection within 5 seconds.
    auto started = base::Process::Start(spec);
    if (started) process_ = *started;
    up_ = started && PortOpen(port_, std::chrono::seconds(5));
  }
  // Kill then Wait, so the proxytunnel does not outlive the test. Their results are ignored
  // because the process may already have exited.
  ~Tunnel() {
    if (process_) {
      (void)process_->Kill();
      (void)process_->Wait();
    }
  }
  bool Up() const { return up_; }
  int Port() const { return port_; }

 private:
  // Declared before the other members, so it is set in the initializer list before the constructor
  // body builds the arguments from it. It is 0 when no free loopback port was found.
  int port_;
  bool up_ = false;
  std::shared_ptr<base::Process> process_;
};

// Each test starts its own local platform with PostgreSQL off. It skips unless run as root with
// proxytunnel installed, and it fails unless the platform reports VM ssh as available.
class LocalPlatformVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: each VM's sshd logs the users tavro and root in";
    if (Proxytunnel().empty()) GTEST_SKIP() << "proxytunnel is not installed";
    LocalPlatformOptions options;
    options.postgres = false;
    auto started = LocalPlatform::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
    // Status is fetched a second time only to dump it when vm_ssh is false, so a failure shows
    // what the host reported.
    ASSERT_TRUE(platform_->Local("status")["host"]["vm_ssh"].get<bool>()) << platform_->Local("status").dump();
  }

  // A fresh Ed25519 key pair; returns the public key line.
  std::string NewKey(const std::string& name) {
    // The key pair is written into the test's temporary home under the given name. The trimmed
    // .pub contents are what the setup calls send as ssh_public_key.
    const std::string path = home_.Path(name);
    base::Command keygen;
    keygen.args = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tavro-sandbox-1", "-f", path};
    EXPECT_TRUE(base::Run(keygen)->status.Success());
    return base::Trim(base::ReadFile(path + ".pub").value());
  }

  // The host block tavro writes for a VM, line for line.
  std::string WriteConfig(const std::string& public_id, const std::string& user, const std::string& key,
                          bool secure = false) {
    // ssh substitutes %h:%p with HostName and Port. CONNECT therefore asks for localhost:2242,
    // while the VM and its port 22 ride in the -P login. With secure set, -E makes proxytunnel
    // speak TLS to the proxy. Host keys are neither checked nor remembered, because every VM
    // answers under the same localhost:2242 name.
    const std::string text = fmt::format(
        "Host sandbox-1\n"
        "    HostName localhost\n"
        "    Port 2242\n"
        "    User {}\n"
        "    IdentityFile {}\n"
        "    IdentitiesOnly yes\n"
        "    StrictHostKeyChecking no\n"
        "    UserKnownHostsFile /dev/null\n"
        "    ConnectTimeout 10\n"
        "    ProxyCommand {}{} -p {} -P '{}@22:kavimlo' -d %h:%p --no-check-certificate\n"
        "    ServerAliveInterval 30\n"
        "    ServerAliveCountMax 3\n"
        "    TCPKeepAlive yes\n",
        user, home_.Path(key), Proxytunnel(), secure ? " -E" : "", platform_->Proxy(), public_id);
    // The file name depends only on the user, so a second call for the same user replaces the
    // first config. The home test renames each config away for that reason. Mode 0600 keeps the
    // file private, as ssh expects of its config.
    return home_.Write("ssh_" + user + ".conf", text, 0600);
  }

  // Runs one remote command with HOME pointing at the temporary home and stdout and stderr kept
  // apart. output therefore holds only what the command printed. A command that could not be run
  // throws. A remote failure comes back as a non-zero status instead.
  base::CommandResult Ssh(const std::string& config, const std::string& command,
                          std::optional<std::string> input = std::nullopt) {
    base::Command cmd;
    cmd.args = {"ssh", "-F", config, "sandbox-1", command};
    cmd.env = {{"HOME", home_.path()}};
    cmd.input = std::move(input);
    cmd.capture = base::Capture::kSeparate;
    auto r = base::Run(cmd);
    if (!r) throw std::runtime_error(r.error().Message());
    return *r;
  }

  void SetUpSandbox(const std::string& public_id, const std::string& key_line) {
    // Asks the platform to set up the sandbox with the base dataset and the given public key. The
    // request is accepted asynchronously, shown by the 202 expected here.
    auto r = platform_->Api("POST", "/public-build/vm/" + public_id + "/setup-sandbox",
                            json{{"dataset", "base"},
                                 {"tavro_dataset_config", LocalPlatform::DatasetConfig()},
                                 {"ssh_public_key", key_line}}.dump());
    ASSERT_EQ(r.status, 202) << r.body;
  }

  // A fresh directory per test that holds the keys, the ssh configs and the HOME used by ssh.
  TempDir home_;
  std::unique_ptr<LocalPlatform> platform_;
};

TEST_F(LocalPlatformVmTest, SshAsTavroAfterSetupSandbox) {
  auto vm = platform_->CreateVm("ssh-test");
  ASSERT_TRUE(vm) << vm.error().Message();
  const std::string key = NewKey("ssh_1_key");
  const std::string config = WriteConfig(vm->public_id, "tavro", "ssh_1_key");
  // Before setup-sandbox no key is authorized for tavro, so even a trivial command must fail.
  EXPECT_NE(Ssh(config, "true").status.code, 0);  // no key authorized yet

  SetUpSandbox(vm->public_id, key);
  auto who = Ssh(config, "id -un; echo $HOME");
  ASSERT_TRUE(who.status.Success()) << who.error_output;
  EXPECT_EQ(who.output, "tavro\n/home/tavro\n");

  // Registry login as tavro does it: the token only on standard input.
  const std::string login =
      "mkdir -p /home/tavro/worktree && cd /home/tavro/worktree && "
      "DOCKER_HOST=unix:///var/run/docker-user.sock docker login --username AWS --password-stdin registry.example";
  // The token is sent only on standard input, matching --password-stdin. The checks below look for
  // it in the recorded arguments, its digest and the VM's files.
  auto logged_in = Ssh(config, login, "token-123\n");
  ASSERT_TRUE(logged_in.status.Success()) << logged_in.error_output;
  EXPECT_NE(logged_in.output.find("Login Succeeded"), std::string::npos);

  // Exactly one docker call is recorded. Its arguments hold no password, and stdin is kept only as
  // a SHA-256 digest compared with the digest of the same token text.
  const auto calls = platform_->Local("vms/" + vm->public_id)["docker_calls"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], json::array({"login", "--username", "AWS", "--password-stdin", "registry.example"}));
  EXPECT_EQ(calls[0]["docker_host"], "unix:///var/run/docker-user.sock");
  EXPECT_EQ(calls[0]["cwd"], "/home/tavro/worktree");
  EXPECT_EQ(calls[0]["stdin_sha256"], LocalPlatform::Sha256Hex("token-123\n"));
  EXPECT_EQ(calls[0]["exit_code"], 0);
  const std::string vm_dir = platform_->Local("vms/" + vm->public_id)["dir"];
  // Searches the VM's state directory for the raw token. Empty output means no file there contains
  // it.
  EXPECT_EQ(Ssh(config, "grep -r token-123 " + vm_dir).output, "");  // only its digest is kept

  // git on the VM is the real git, and trusts the Hub.
  const std::string url = platform_->CredentialedCloneURL(platform_->Api("GET", "/gitea/simulators/1/repo").Json()["clone_url"]);
  auto clone = Ssh(config, "rm -rf /home/tavro/worktree/lp-test && git clone -q " + base::ShellQuote(url) +
                               " /home/tavro/worktree/lp-test && ls /home/tavro/worktree/lp-test && "
                               "rm -rf /home/tavro/worktree/lp-test");
  ASSERT_TRUE(clone.status.Success()) << clone.error_output;
  EXPECT_NE(clone.output.find("tavro-config.yml"), std::string::npos);

  // The tunnel is recorded with its VM and port; the proxy credentials nowhere.
  bool seen = false;
  // Any tunnel record for this VM on port 22 counts. The ssh calls above are what created such
  // tunnels.
  for (const auto& t : platform_->Local("tunnels")) seen = seen || (t["public_id"] == vm->public_id && t["vm_port"] == 22);
  EXPECT_TRUE(seen);
  // The platform's request log must not contain the proxy password from the -P login.
  EXPECT_EQ(base::ReadFile(base::JoinPath(platform_->StateDir(), "requests.jsonl")).value().find("kavimlo"), std::string::npos);
}

TEST_F(LocalPlatformVmTest, RootNeedsRootAccessAndTlsProxyWorks) {
  auto vm = platform_->CreateVm("root-test");
  ASSERT_TRUE(vm) << vm.error().Message();
  const std::string key = NewKey("ssh_2_key");
  // The root config uses the TLS form of the proxy connection, so this test also covers -E.
  const std::string as_root = WriteConfig(vm->public_id, "root", "ssh_2_key", /*secure=*/true);
  EXPECT_NE(Ssh(as_root, "true").status.code, 0);
  // Root access is granted for this key only through setup-root-access. The 60 is passed through
  // as the platform's timeout field.
  auto granted = platform_->Api("POST", "/public-build/vm/" + vm->public_id + "/setup-root-access",
                                json{{"ssh_public_key", key}, {"timeout", 60}}.dump());
  ASSERT_EQ(granted.status, 200) << granted.body;
  auto who = Ssh(as_root, "id -un");
  ASSERT_TRUE(who.status.Success()) << who.error_output;
  EXPECT_EQ(who.output, "root\n");
  // The root key does not open the tavro account.
  EXPECT_NE(Ssh(WriteConfig(vm->public_id, "tavro", "ssh_2_key"), "true").status.code, 0);
}

TEST_F(LocalPlatformVmTest, ScriptedDockerFailureAndDelete) {
  // The VM's name carries fail-docker-compose. The test expects compose to exit with code 1, name
  // that word on stderr, and be recorded with exit code 1.
  auto vm = platform_->CreateVm("compose fail-docker-compose");
  ASSERT_TRUE(vm) << vm.error().Message();
  const std::string key = NewKey("ssh_3_key");
  SetUpSandbox(vm->public_id, key);
  const std::string config = WriteConfig(vm->public_id, "tavro", "ssh_3_key");
  auto up = Ssh(config, "cd /tmp && DOCKER_HOST=unix:///var/run/docker-user.sock docker compose -f docker-compose.yml up -d");
  EXPECT_EQ(up.status.code, 1);
  EXPECT_NE(up.error_output.find("fail-docker-compose"), std::string::npos);
  EXPECT_EQ(platform_->Local("vms/" + vm->public_id)["docker_calls"][0]["exit_code"], 1);

  // The sshd port is read before deletion, because the check after deleting needs it to confirm
  // the port was closed.
  const int sshd_port = platform_->Local("vms/" + vm->public_id)["ssh"]["loopback_port"];
  ASSERT_GT(sshd_port, 0);
  ASSERT_EQ(platform_->Api("DELETE", "/public-build/vm/" + vm->public_id).status, 200);
  EXPECT_NE(Ssh(config, "true").status.code, 0);
  EXPECT_FALSE(PortOpen(sshd_port, std::chrono::milliseconds(200)));
  // What the VM recorded outlives it in the observations.
  EXPECT_EQ(platform_->Local("vms/" + vm->public_id)["docker_calls"].size(), 1u);
}

// Skips when the platform's status warnings say mount namespaces are missing. Per-VM homes need
// mount namespaces.
TEST_F(LocalPlatformVmTest, EachVMHasAHomeOfItsOwnThatGoesWithIt) {
  if (platform_->Local("status")["host"]["warnings"].dump().find("mount namespaces") != std::string::npos) {
    GTEST_SKIP() << "no mount namespaces on this machine";
  }
  // The directory name includes this process id, so repeated or parallel runs do not find each
  // other's files.
  const std::string app = fmt::format("worktree/lp-home-{}", ::getpid());
  std::vector<std::string> ids, configs;
  for (const char* name : {"first", "second"}) {
    auto vm = platform_->CreateVm(name);
    ASSERT_TRUE(vm) << vm.error().Message();
    SetUpSandbox(vm->public_id, NewKey(std::string(name) + "_key"));
    const std::string config = home_.Path(std::string(name) + ".conf");
    // Both VMs use the user tavro, so WriteConfig writes the same file each time. Renaming keeps
    // the first config from being overwritten by the second.
    ASSERT_EQ(::rename(WriteConfig(vm->public_id, "tavro", std::string(name) + "_key").c_str(), config.c_str()), 0);
    ids.push_back(vm->public_id);
    configs.push_back(config);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // Each VM writes its own id into an owner file and lists the directory. Seeing only owner
    // proves the other VM's file is not in this home.
    auto wrote = Ssh(configs[i], "mkdir -p ~/" + app + " && echo " + ids[i] + " >~/" + app + "/owner && ls ~/" + app);
    ASSERT_TRUE(wrote.status.Success()) << wrote.error_output;
    EXPECT_EQ(wrote.output, "owner\n");  // the other VM's file is not there
  }
  const std::string first_dir = platform_->Local("vms/" + ids[0])["dir"];
  const std::string second_dir = platform_->Local("vms/" + ids[1])["dir"];
  // On this machine each file lands under that VM's directory, in home, not in the real
  // /home/tavro.
  EXPECT_EQ(base::ReadFile(first_dir + "/home/" + app + "/owner").value_or(""), ids[0] + "\n");
  EXPECT_EQ(base::ReadFile(second_dir + "/home/" + app + "/owner").value_or(""), ids[1] + "\n");
  EXPECT_FALSE(base::Exists("/home/tavro/" + app));  // this machine's home is only the mount point

  // What runs on a VM ends when the VM is deleted, and its home goes with it.
  auto started = Ssh(configs[0], "nohup sleep 1000 >/dev/null 2>&1 </dev/null & echo $!");
  long long pid = 0;
  ASSERT_TRUE(base::ParseInt(base::Trim(started.output), pid)) << started.output << started.error_output;
  ASSERT_EQ(StateOf(static_cast<pid_t>(pid)), ProcState::kAlive);
  ASSERT_EQ(platform_->Api("DELETE", "/public-build/vm/" + ids[0]).status, 200);
  // Eventually retries the check for a while, because the process may end only some time after the
  // DELETE returns.
  EXPECT_TRUE(Eventually([&] { return StateOf(static_cast<pid_t>(pid)) != ProcState::kAlive; }));
  EXPECT_FALSE(base::Exists(first_dir));

  // A platform that stops takes the homes of its VMs along.
  platform_->Stop();
  EXPECT_TRUE(base::Exists(second_dir));
  EXPECT_FALSE(base::Exists(second_dir + "/home"));
}

// Database tests need no root. Each test calls Start itself after its own skip checks, choosing
// whether MariaDB runs.
class LocalPlatformDatabaseTest : public ::testing::Test {
 protected:
  void Start(bool mariadb) {
    if (Proxytunnel().empty()) GTEST_SKIP() << "proxytunnel is not installed";
    LocalPlatformOptions options;
    options.mariadb = mariadb;
    auto started = LocalPlatform::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    platform_ = std::move(*started);
  }

  // HOME is appended to the caller's environment, so clients read no dotfiles from the real home.
  base::CommandResult Client(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    base::Command cmd;
    cmd.args = std::move(args);
    cmd.env = std::move(env);
    cmd.env.emplace_back("HOME", home_.path());
    auto r = base::Run(cmd);
    if (!r) throw std::runtime_error(r.error().Message());
    return *r;
  }

  // Finds the entry with that database name among the VM's recorded databases. It returns JSON
  // null when there is none.
  json Database(const std::string& public_id, const std::string& name) {
    const json vm = platform_->Local("vms/" + public_id);
    for (const auto& d : vm["databases"]) {
      if (d["database"] == name) return d;
    }
    return nullptr;
  }

  TempDir home_;
  std::unique_ptr<LocalPlatform> platform_;
};

TEST_F(LocalPlatformDatabaseTest, PostgresThroughATunnelToPort5432) {
  if (!base::LookPath("psql")) GTEST_SKIP() << "psql is not installed";
  Start(false);
  if (platform_->Local("status")["databases"]["postgresql"]["state"] == "unavailable") {
    GTEST_SKIP() << "PostgreSQL is not installed";
  }
  // The password contains a space and a quote, so any unquoted handling of it on the way to the
  // server would break the login.
  const json listeners = {{"db", {{"type", "db"}, {"db_type", "postgresql"}, {"db_user", "app"},
                                  {"db_password", "pa ss'word"}, {"db_port", 5432}, {"db_database", "appdb"}}}};
  auto vm = platform_->CreateVm("db", "base", LocalPlatform::DatasetConfig(listeners), "bugsink");
  ASSERT_TRUE(vm) << vm.error().Message();
  Tunnel tunnel(*platform_, vm->public_id, 5432);
  ASSERT_TRUE(tunnel.Up());

  // -X skips psqlrc, and -A with -t prints bare values, so a count comes out as just its digits.
  // ON_ERROR_STOP makes a failing statement give a non-zero exit. The password travels in
  // PGPASSWORD, so the space and quote never have to be quoted inside the conninfo string.
  auto psql = [&](const std::string& user, const std::string& password, const std::string& db, const std::string& sql) {
    return Client({"psql", "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                   fmt::format("host=127.0.0.1 port={} user={} dbname={} sslmode=disable connect_timeout=60", tunnel.Port(), user, db),
                   "-c", sql},
                  {{"PGPASSWORD", password}});
  };
  auto count = psql("app", "pa ss'word", "appdb", "SELECT count(*) FROM audit_log");
  ASSERT_TRUE(count.status.Success()) << count.output;
  // The seeded audit_log holds three rows.
  EXPECT_EQ(base::Trim(count.output), "3");
  // What the pre-snapshot cleanup runs, with the preset simulator's login too.
  for (const auto& [user, password, db] : {std::tuple{"app", "pa ss'word", "appdb"}, std::tuple{"bugsink", "bugsink", "bugsink"}}) {
    auto truncated = psql(user, password, db, "TRUNCATE TABLE public.audit_log RESTART IDENTITY CASCADE");
    EXPECT_TRUE(truncated.status.Success()) << truncated.output;
  }
  // The server's own "postgres" database has no audit_log, as on the platform.
  EXPECT_FALSE(psql("bugsink", "bugsink", "postgres", "SELECT count(*) FROM audit_log").status.Success());
  EXPECT_FALSE(psql("app", "wrong", "appdb", "SELECT 1").status.Success());

  EXPECT_EQ(Database(vm->public_id, "appdb")["audit_log_rows"], 0);
  EXPECT_EQ(Database(vm->public_id, "bugsink")["audit_log_rows"], 0);
  // The VM's own database, with a password only the platform's user can read.
  const json own = Database(vm->public_id, "vm_" + vm->public_id.substr(4));
  ASSERT_TRUE(own.is_object());
  // It still has its three rows, because the truncations above touched only appdb and bugsink.
  EXPECT_EQ(own["audit_log_rows"], 3);
  const std::string own_password = base::Trim(base::ReadFile(own["password_file"].get<std::string>()).value());
  // The password is read from the file the platform records, and the recorded user and database
  // are used to log in.
  EXPECT_TRUE(psql(own["user"], own_password, own["database"], "SELECT 1").status.Success());

  // Deleting the VM drops its own database; the tunnel to it is refused afterwards.
  ASSERT_EQ(platform_->Api("DELETE", "/public-build/vm/" + vm->public_id).status, 200);
  EXPECT_FALSE(psql("app", "pa ss'word", "appdb", "SELECT 1").status.Success());
}

TEST_F(LocalPlatformDatabaseTest, MariadbThroughATunnelToPort3306) {
  // Both the client and the server binary must exist. The server binary is checked at its usual
  // path.
  if (!base::LookPath("mariadb") || !base::Exists("/usr/sbin/mariadbd")) {
    GTEST_SKIP() << "MariaDB is not installed";
  }
  Start(true);
  const json listeners = {{"db", {{"type", "db"}, {"db_type", "mysql"}, {"db_user", "espo"},
                                  {"db_password", "p w`x"}, {"db_port", 3306}, {"db_database", "espocrm"}}}};
  auto vm = platform_->CreateVm("my", "base", LocalPlatform::DatasetConfig(listeners));
  ASSERT_TRUE(vm) << vm.error().Message();
  Tunnel tunnel(*platform_, vm->public_id, 3306);
  ASSERT_TRUE(tunnel.Up());
  // The password goes through MYSQL_PWD, so its space and backtick never pass a shell or the
  // argument list. -N drops column names, leaving only the count. Foreign key checks are switched
  // off around the DELETE and back on before counting.
  auto r = Client({"mariadb", "--protocol=TCP", "-h", "127.0.0.1", "-P", std::to_string(tunnel.Port()), "-u", "espo",
                   "--connect-timeout=90", "espocrm", "-N", "-e",
                   "SET FOREIGN_KEY_CHECKS = 0; DELETE FROM `audit_log`; SET FOREIGN_KEY_CHECKS = 1; SELECT COUNT(*) FROM audit_log"},
                  {{"MYSQL_PWD", "p w`x"}});
  ASSERT_TRUE(r.status.Success()) << r.output;
  EXPECT_EQ(base::Trim(r.output), "0");
  EXPECT_EQ(Database(vm->public_id, "espocrm")["audit_log_rows"], 0);
}

}  // namespace
}  // namespace tavro::testing
