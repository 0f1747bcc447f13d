#include "sdk/utils/proxytunnel.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "sdk/settings.hpp"
#include "sdk/utils/loopback_inetd.hpp"
#include "sdk/utils/network.hpp"

namespace tavro::sdk {
namespace {

constexpr const char* kBundledName = "proxytunnel-linux-amd64";
constexpr const char* kCommonLocations[] = {"/opt/homebrew/bin/proxytunnel", "/usr/local/bin/proxytunnel",
                                            "/usr/bin/proxytunnel", "/bin/proxytunnel"};
// Settle time callers of a temporary tunnel are given before they connect.
constexpr std::chrono::milliseconds kTemporaryTunnelSettle{500};

}  // namespace

ProxyConfig ChooseProxy(std::string_view base_url, TunnelRules rules) {
  if (base_url.find("localhost") != std::string_view::npos) return {settings::LocalProxy(), false};
  if (rules == TunnelRules::kLocal && base_url.find("staging") != std::string_view::npos) {
    return {settings::StagingProxy(), true};
  }
  return {settings::ProductionProxy(), true};
}

base::Result<void> CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return base::Failf("{} is a directory", path);
  if ((st.st_mode & 0111) == 0) return base::Failf("{} is not executable", path);
  return {};
}

base::Result<ProxytunnelLocation> LocateProxytunnel(const ProxytunnelSearch& search) {
  if (search.executable_dir) {
    const std::string& dir = *search.executable_dir;
    std::vector<std::string> bundled = {base::JoinPath(dir, kBundledName),
                                        base::JoinPath(dir, "../bin", kBundledName)};
    if (search.bundled_bin_subdir) bundled.push_back(base::JoinPath(dir, "bin", kBundledName));
    for (const auto& candidate : bundled) {
      if (CheckExecutable(candidate)) return ProxytunnelLocation{candidate, ProxytunnelSource::kBundled};
    }
  }
  if (auto found = base::LookPath("proxytunnel")) {
    return ProxytunnelLocation{*found, ProxytunnelSource::kSearchPath};
  }
  for (const char* candidate : kCommonLocations) {
    if (CheckExecutable(candidate)) return ProxytunnelLocation{candidate, ProxytunnelSource::kCommonLocation};
  }
  return base::Failf("proxytunnel not found (checked bundled binary, PATH, and common locations)");
}

ProxytunnelSearch SelfProxytunnelSearch(TunnelRules rules) {
  ProxytunnelSearch search;
  if (auto self = base::SelfExecutablePath()) search.executable_dir = base::DirName(*self);
  search.bundled_bin_subdir = rules == TunnelRules::kSDK;
  return search;
}

base::Result<std::string> FindProxytunnelPath(TunnelRules rules, const DebugObserver& observe) {
  auto found = LocateProxytunnel(SelfProxytunnelSearch(rules));
  if (!found) return base::Fail(found.error());
  switch (found->source) {
    case ProxytunnelSource::kBundled:
      Report(observe, fmt::format("Found bundled proxytunnel at {}", found->path));
      break;
    case ProxytunnelSource::kSearchPath:
      Report(observe, fmt::format("Found proxytunnel in PATH at {}", found->path));
      break;
    case ProxytunnelSource::kCommonLocation:
      Report(observe, fmt::format("Found proxytunnel at {}", found->path));
      break;
  }
  return found->path;
}

ProxyLogin ProxyCredentials(std::string_view public_id, int remote_port) {
  return {fmt::format("{}@{}", public_id, remote_port), settings::ProxyPassword()};
}

std::vector<std::pair<std::string, std::string>> ProxyLoginEnvironment(const ProxyLogin& login) {
  return {{"PROXYUSER", login.user}, {"PROXYPASS", login.password}};
}

namespace {

// proxytunnel reads a pass file value as one word.
base::Result<void> CheckPassFileWord(std::string_view what, std::string_view value) {
  if (value.empty()) return base::Failf("{} cannot be written into a proxytunnel pass file: it is empty", what);
  for (unsigned char c : value) {
    if (c <= ' ' || c == 0x7F) {
      return base::Failf("{} cannot be written into a proxytunnel pass file: it contains white space or a "
                         "control character",
                         what);
    }
  }
  return {};
}

}  // namespace

base::Result<std::string> ProxyPassFile(const ProxyLogin& login) {
  if (auto ok = CheckPassFileWord("proxy user", login.user); !ok) return base::Fail(ok.error());
  if (auto ok = CheckPassFileWord("proxy password", login.password); !ok) return base::Fail(ok.error());
  return fmt::format("proxy_user = {}\nproxy_passwd = {}\n", login.user, login.password);
}

std::vector<std::string> ProxyCertificateArgs(const ProxyConfig& proxy, const DebugObserver& observe) {
  if (!proxy.secure) return {};
  if (settings::ProxyInsecure()) {
    Report(observe, fmt::format("WARNING: TAVRO_PROXY_INSECURE=1: the certificate of the proxy {} is not verified",
                                proxy.address));
    return {"--no-check-certificate"};
  }
  if (const std::string bundle = settings::CABundle(); !bundle.empty()) return {"-C", bundle};
  return {};
}

std::vector<std::string> ProxytunnelArgs(const TunnelSpec& spec, const DebugObserver& observe) {
  std::vector<std::string> args = {spec.executable};
  if (spec.proxy.secure) args.emplace_back("-E");
  args.insert(args.end(), {"-p", spec.proxy.address, "-d", fmt::format("127.0.0.1:{}", spec.remote_port), "-i", "-v"});
  for (auto& arg : ProxyCertificateArgs(spec.proxy, observe)) args.push_back(std::move(arg));
  return args;
}

base::Result<std::shared_ptr<base::Process>> StartProxytunnel(const TunnelSpec& spec, const DebugObserver& observe) {
  return StartLoopbackInetd(spec.local_port, ProxytunnelArgs(spec, observe),
                            ProxyLoginEnvironment(ProxyCredentials(spec.public_id, spec.remote_port)));
}

base::Result<TemporaryTunnel> OpenTemporaryProxytunnel(std::string_view baseURL, std::string_view publicID,
                                                       int remotePort, const DebugObserver& observe) {
  Report(observe, fmt::format("Opening temporary proxytunnel for port {}", remotePort));
  const ProxyConfig proxy = ChooseProxy(baseURL, TunnelRules::kSDK);
  Report(observe, fmt::format("Using proxy server: {} (secure: {})", proxy.address, proxy.secure));
  auto local_port = FindFreePortPreferred(remotePort);
  if (!local_port) return base::FailWrapped(local_port.error(), "failed to find free port: {}", local_port.error());
  auto executable = FindProxytunnelPath(TunnelRules::kSDK, observe);
  if (!executable) return base::FailWrapped(executable.error(), "proxytunnel not found: {}", executable.error());
  TunnelSpec spec{*executable, proxy, std::string(publicID), remotePort, *local_port};
  auto process = StartProxytunnel(spec, observe);
  if (!process) return base::FailWrapped(process.error(), "failed to start proxytunnel: {}", process.error());
  std::this_thread::sleep_for(kTemporaryTunnelSettle);
  Report(observe, fmt::format("Temporary proxytunnel started with PID: {} on localhost:{}", (*process)->Pid(),
                              *local_port));
  return TemporaryTunnel{*process, *local_port};
}

void CloseTemporaryProxytunnel(const std::shared_ptr<base::Process>& cmd, const DebugObserver& observe) {
  if (!cmd) return;
  Report(observe, fmt::format("Closing temporary proxytunnel PID: {}", cmd->Pid()));
  (void)cmd->Kill();
  base::Process::ReapInBackground(cmd);
}

}  // namespace tavro::sdk
