/*
 * Starts the whole local platform on loopback ports and tears it down again. Start makes the state
 * directory absolute and checks its characters, takes an exclusive lock on run/lock, and loads the
 * seed and the TLS certificate. It then binds the API and Hub servers and the CONNECT proxy before
 * the core exists, so their ports can go into the addresses the core is built with. Once the core
 * is initialised it is published to the proxy and the servers, and their listening threads start.
 * Shutdown stops the core's waits first, then the servers, the proxy and the core's own teardown.
 */
#include "local-platform/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "local-platform/environment_lines.hpp"
#include "local-platform/http_routes.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/tls_cert.hpp"
#include "sdk/settings.hpp"

namespace tavro::local_platform {

// Owns both HTTP servers and the threads that run their listen loops; the threads hold raw
// pointers to the servers, so the servers must outlive them.
struct Platform::Servers {
  std::unique_ptr<httplib::Server> api;
  std::unique_ptr<httplib::Server> hub;
  std::thread api_thread;
  std::thread hub_thread;

  // Both servers are told to stop before either thread is joined, so no join waits on a server
  // that is still serving; members never set are skipped, so a Servers object filled only halfway
  // can be stopped too.
  void Stop() {
    if (api) api->stop();
    if (hub) hub->stop();
    if (api_thread.joinable()) api_thread.join();
    if (hub_thread.joinable()) hub_thread.join();
  }
};

namespace {

// Paths go into sshd and server configurations and command lines unquoted.
bool SafeStatePath(std::string_view path) {
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects space and every control byte (below 0x21), DEL, both quote marks, backslash and '%';
    // bytes of 0x80 and above pass, so UTF-8 paths are accepted.
    if (u < 0x21 || c == '"' || c == '\'' || c == '\\' || c == '%' || u == 0x7f) return false;
  }
  return true;
}

base::Result<int> Bind(httplib::Server& server, int port, const char* what) {
  // A nonzero port must be free or Start fails; port 0 lets the system choose a free loopback
  // port, and the port actually bound is returned either way.
  if (port != 0) {
    if (!server.bind_to_port("127.0.0.1", port)) return base::Failf("{}: cannot listen on 127.0.0.1:{}", what, port);
    return port;
  }
  const int bound = server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) return base::Failf("{}: cannot listen on 127.0.0.1", what);
  return bound;
}

// Holds the state directory for one platform: the exclusive flock lasts as long as the returned
// descriptor stays open, which is until ~Platform closes it.
base::Result<int> LockState(const std::string& dir) {
  const std::string path = base::JoinPath(dir, "run/lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  // Non-blocking, so a second platform on the same directory fails at once instead of waiting; the
  // pid the holder wrote is read back only to name it in the error.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::string holder;
    if (auto text = base::ReadFile(path)) holder = base::Trim(*text);
    ::close(fd);
    return base::Failf("the state directory {} is in use by another local platform{}", dir,
                       holder.empty() ? "" : " (pid " + holder + ")");
  }
  (void)!::ftruncate(fd, 0);
  const std::string pid = std::to_string(::getpid()) + "\n";
  (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<Platform>> Platform::Start(PlatformOptions options) {
  if (options.state_dir.empty()) return base::Failf("no state directory given (--state DIR)");
  // A relative directory is joined to the current one and cleaned before the character check, so
  // the working directory's own path must pass SafeStatePath too.
  if (!base::IsAbsPath(options.state_dir)) {
    auto cwd = base::CurrentDir();
    if (!cwd) return base::Fail(cwd.error());
    options.state_dir = base::JoinPath(*cwd, options.state_dir);
  }
  options.state_dir = base::CleanPath(options.state_dir);
  if (!SafeStatePath(options.state_dir)) {
    return base::Failf("the state directory path {} must not contain blanks, quotes, '%' or backslashes", options.state_dir);
  }
  // run/ must exist before LockState, which creates its lock file inside it.
  if (auto r = base::MkdirAll(base::JoinPath(options.state_dir, "run"), 0755); !r) return base::Fail(r.error());
  // VM users and database servers must be able to enter it.
  struct stat st {};
  // Only a directory owned by the effective user is opened up to 0755; a stat failure or another
  // owner leaves its mode alone.
  if (::stat(options.state_dir.c_str(), &st) == 0 && st.st_uid == ::geteuid()) ::chmod(options.state_dir.c_str(), 0755);

  // From here p owns the lock: any early return destroys p, whose destructor runs Shutdown on
  // whatever has been set and closes the lock descriptor.
  std::unique_ptr<Platform> p(new Platform());
  auto lock = LockState(options.state_dir);
  if (!lock) return base::Fail(lock.error());
  p->lock_fd_ = *lock;

  // An empty API key is replaced with a new one; env.sh and .env are written with the effective
  // key further down.
  if (options.api_key.empty()) options.api_key = NewApiKey();
  if (options.proxy_password.empty()) options.proxy_password = sdk::settings::ProxyPassword();

  auto seed = options.seed_path.empty() ? base::Result<Seed>(DefaultSeed()) : LoadSeedFile(options.seed_path);
  if (!seed) return base::Fail(seed.error());
  // One self-signed pair under hub/tls serves the Hub, the proxy and, with api_tls, the API.
  auto tls = EnsureSelfSignedCert(base::JoinPath(options.state_dir, "hub/tls"));
  if (!tls) return base::FailWrapped(tls.error(), "certificate: {}", tls.error());
  HostSupport host = PrepareHost(options.state_dir);

  p->servers_ = std::make_unique<Servers>();
  auto& sv = *p->servers_;
  if (options.api_tls) {
    sv.api = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
  } else {
    sv.api = std::make_unique<httplib::Server>();
  }
  sv.hub = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
  // is_valid fails when an SSL server could not load the certificate or key, before any port is
  // taken.
  if (!sv.api->is_valid() || !sv.hub->is_valid()) return base::Failf("could not set up TLS with {}", tls->cert_path);
  auto api_port = Bind(*sv.api, options.api_port, "API");
  if (!api_port) return base::Fail(api_port.error());
  auto hub_port = Bind(*sv.hub, options.hub_port, "Hub");
  if (!hub_port) return base::Fail(hub_port.error());

  Addresses addr;
  addr.api_port = *api_port;
  addr.hub_port = *hub_port;
  // "localhost" in the API URL is what makes tavro pick the local development proxy.
  addr.root_url = fmt::format("{}://localhost:{}", options.api_tls ? "https" : "http", *api_port);
  addr.api_url = addr.root_url + "/api";
  addr.hub_api_url = addr.api_url;
  addr.hub_url = fmt::format("https://localhost:{}", *hub_port);
  addr.local_url = addr.root_url + "/_local";
  addr.cert_path = tls->cert_path;
  addr.key_path = tls->key_path;
  addr.state_dir = options.state_dir;
  addr.request_log = base::JoinPath(options.state_dir, "requests.jsonl");
  addr.api_key = options.api_key;

  // The proxy's port is part of the addresses; it is bound before the core exists and
  // starts resolving only once the core is set.
  ConnectProxyConfig pc;
  pc.port = options.proxy_port;
  pc.password = options.proxy_password;
  pc.cert_path = tls->cert_path;
  pc.key_path = tls->key_path;
  // Filled once the core exists; until then tunnels are refused.
  auto slot = std::make_shared<std::atomic<PlatformCore*>>(nullptr);
  pc.resolver = [slot](const std::string& id, int port) {
    PlatformCore* core = slot->load();
    // Until the core is published every tunnel gets a 503, and requests logged by the proxy
    // meanwhile are dropped.
    return core != nullptr ? core->ResolveTunnel(id, port) : ProxyTarget{0, 503, "the platform is starting"};
  };
  pc.log = [slot](const LoggedRequest& r) {
    if (PlatformCore* core = slot->load()) core->Log().Append(r);
  };
  auto proxy = ConnectProxy::Start(std::move(pc));
  if (!proxy) return base::Fail(proxy.error());
  p->proxy_ = std::move(*proxy);
  addr.proxy_port = p->proxy_->Port();
  addr.proxy = fmt::format("127.0.0.1:{}", addr.proxy_port);

  p->core_ = std::make_unique<PlatformCore>(options, addr, host);
  // An Init failure stops the proxy explicitly before returning, since it is already accepting
  // connections.
  if (auto r = p->core_->Init(*seed); !r) {
    p->proxy_->Stop();
    return base::Fail(r.error());
  }
  p->core_->SetProxy(p->proxy_.get());
  *slot = p->core_.get();
  for (const auto& change : host.changes) p->core_->Note("set up: " + change);
  for (const auto& problem : host.problems) p->core_->Note("VMs: " + problem);

  // Routes are registered before the listening threads start, so no request arrives at a server
  // without handlers.
  RegisterApiServer(*sv.api, *p->core_);
  RegisterHubServer(*sv.hub, *p->core_);
  sv.api_thread = std::thread([s = sv.api.get()] { s->listen_after_bind(); });
  sv.hub_thread = std::thread([s = sv.hub.get()] { s->listen_after_bind(); });
  p->core_->StartReaper();

  const auto env = p->Environment();
  Json info = Json::object();
  info["pid"] = ::getpid();
  info["api_url"] = addr.api_url;
  info["hub_api_url"] = addr.hub_api_url;
  info["hub_url"] = addr.hub_url;
  info["proxy"] = addr.proxy;
  info["local_url"] = addr.local_url;
  info["cert_path"] = addr.cert_path;
  info["state_dir"] = addr.state_dir;
  info["request_log"] = addr.request_log;
  info["vm_ssh"] = host.vm_ssh;
  info["vm_problems"] = host.problems;
  // platform.json leaves the key out (it is world-readable); env.sh and .env hold it.
  info["api_key_file"] = base::JoinPath(options.state_dir, "env.sh");
  (void)base::RemoveFile(base::JoinPath(options.state_dir, "env.sh"));
  (void)base::RemoveFile(base::JoinPath(options.state_dir, ".env"));
  // A failure here returns after the servers, the proxy and the reaper are running; destroying p
  // stops them all again.
  if (auto r = base::WriteFileAtomic(base::JoinPath(options.state_dir, "env.sh"), ShellExports(env), 0600); !r) return base::Fail(r.error());
  if (auto r = base::WriteFileAtomic(base::JoinPath(options.state_dir, ".env"), DotEnv(env), 0600); !r) return base::Fail(r.error());
  if (auto r = base::WriteFileAtomic(base::JoinPath(options.state_dir, "platform.json"), info.dump(2) + "\n", 0644); !r) {
    return base::Fail(r.error());
  }
  p->core_->Note(fmt::format("serving: API {} Hub {} proxy {}", addr.api_url, addr.hub_url, addr.proxy));
  return p;
}

// Shutdown comes first so nothing still running uses the state directory once the lock is
// released.
Platform::~Platform() {
  Shutdown();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The core's stop is signalled first to cancel database waits that server or proxy threads may be
// blocked in, so joining them cannot hang; the core's full teardown runs last, once no request can
// reach it.
void Platform::Shutdown() {
  if (core_) core_->BeginStop();
  if (servers_) servers_->Stop();
  if (proxy_) proxy_->Stop();
  if (core_) core_->Shutdown();
}

// Dereferences core_, so it holds only for a Platform returned by a successful Start.
std::vector<std::pair<std::string, std::string>> Platform::Environment() const {
  return EnvironmentLines(core_->Addr(), core_->Options());
}

std::string Platform::Banner() const {
  const Addresses& a = core_->Addr();
  const HostSupport& h = core_->Host();
  const PlatformOptions& o = core_->Options();
  std::string out = fmt::format("tavro local platform (state: {})\n\n", a.state_dir);
  out += fmt::format("  Platform API   {}\n", a.api_url);
  out += fmt::format("  Hub            {} (git over HTTPS; user {}, organisation {})\n", a.hub_url, o.hub_user, o.hub_org);
  out += fmt::format("  Certificate    {}\n", a.cert_path);
  out += fmt::format("  CONNECT proxy  {} (plain TCP or TLS; proxy user \"<VM public id>@<port>\")\n", a.proxy);
  out += fmt::format("  Observations   {}\n", a.local_url);
  out += fmt::format("  Request log    {}\n", a.request_log);
  // Without SSH the banner lists each reason given in the host problems instead.
  if (h.vm_ssh) {
    out += "  VMs            an sshd per VM for the users tavro and root, reached through the proxy as port 22\n";
  } else {
    out += "  VMs            without SSH:\n";
    for (const auto& p : h.problems) out += "                   - " + p + "\n";
  }
  for (const auto& w : h.warnings) out += "                 note: " + w + "\n";
  for (const auto& c : h.changes) out += "                 set up: " + c + "\n";
  out += fmt::format("  Databases      {}{}\n", o.postgres ? "PostgreSQL (port 5432 of each VM)" : "no PostgreSQL",
                     o.mariadb ? ", MariaDB when installed (port 3306)" : "");
  out += "\nEnvironment (also in " + base::JoinPath(a.state_dir, "env.sh") + "):\n";
  out += ShellExports(Environment());
  out += "\n";
  // Printed last so that whoever watches the output can take this line as the sign that everything
  // serves.
  out += kReadyLine;
  out += "\n";
  return out;
}

}  // namespace tavro::local_platform
