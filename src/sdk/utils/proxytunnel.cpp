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

ProxyConfig ChooseProxy(std::string_view base_url, ProxyRule rule) {
  if (base_url.find("localhost") != std::string_view::npos) return {settings::LocalProxy(), false};
  if (rule == ProxyRule::kLocal && base_url.find("staging") != std::string_view::npos) {
    return {settings::StagingProxy(), true};
  }
  return {settings::ProductionProxy(), true};
}

ProxyConfig GetProxyConfig(std::string_view baseURL) { return ChooseProxy(baseURL, ProxyRule::kSDK); }

base::Result<void> CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return base::Failf("{} is a directory", path);
  if ((st.st_mode & 0111) == 0) return base::Failf("{} is not executable", path);
  return {};
}

bool isExecutable(const std::string& path) { return CheckExecutable(path).has_value(); }

base::Result<ProxytunnelLocation> LocateProxytunnel(const ProxytunnelSearch& search) {
  if (search.executable_dir) {
    const std::string& dir = *search.executable_dir;
    std::vector<std::string> bundled = {base::JoinPath(dir, kBundledName),
                                        base::JoinPath(dir, "../bin", kBundledName)};
    if (search.bundled_bin_subdir) bundled.push_back(base::JoinPath(dir, "bin", kBundledName));
    for (const auto& candidate : bundled) {
      if (isExecutable(candidate)) return ProxytunnelLocation{candidate, ProxytunnelSource::kBundled};
    }
  }
  if (auto found = base::LookPath("proxytunnel")) {
    return ProxytunnelLocation{*found, ProxytunnelSource::kSearchPath};
  }
  for (const char* candidate : kCommonLocations) {
    if (isExecutable(candidate)) return ProxytunnelLocation{candidate, ProxytunnelSource::kCommonLocation};
  }
  return base::Failf("proxytunnel not found (checked bundled binary, PATH, and common locations)");
}

ProxytunnelSearch SelfProxytunnelSearch(bool bin_subdir) {
  ProxytunnelSearch search;
  if (auto self = base::SelfExecutablePath()) search.executable_dir = base::DirName(*self);
  search.bundled_bin_subdir = bin_subdir;
  return search;
}

base::Result<std::string> FindProxytunnelPath() {
  auto found = LocateProxytunnel(SelfProxytunnelSearch(true));
  if (!found) return base::Fail(found.error());
  return found->path;
}

std::string ProxyCredentials(std::string_view public_id, int remote_port) {
  return fmt::format("{}@{}:{}", public_id, remote_port, settings::ProxyPassword());
}

namespace {

std::vector<std::string> BuildArgs(const TunnelSpec& spec, std::string credentials) {
  std::vector<std::string> args = {spec.executable};
  if (spec.proxy.secure) args.emplace_back("-E");
  args.insert(args.end(), {"-p", spec.proxy.address, "-P", std::move(credentials), "-d",
                           fmt::format("127.0.0.1:{}", spec.remote_port), "-i", "-v", "--no-check-certificate"});
  return args;
}

}  // namespace

std::vector<std::string> ProxytunnelArgs(const TunnelSpec& spec) {
  return BuildArgs(spec, ProxyCredentials(spec.public_id, spec.remote_port));
}

std::vector<std::string> MaskedProxytunnelArgs(const TunnelSpec& spec) { return BuildArgs(spec, "********"); }

base::Result<std::shared_ptr<base::Process>> StartProxytunnel(const TunnelSpec& spec) {
  return StartLoopbackInetd(spec.local_port, ProxytunnelArgs(spec), MaskedProxytunnelArgs(spec));
}

base::Result<TemporaryTunnel> OpenTemporaryProxytunnel(std::string_view baseURL, std::string_view publicID,
                                                       int remotePort) {
  auto local_port = FindFreePortPreferred(remotePort);
  if (!local_port) return base::FailWrapped(local_port.error(), "failed to find free port: {}", local_port.error());
  auto executable = FindProxytunnelPath();
  if (!executable) return base::FailWrapped(executable.error(), "proxytunnel not found: {}", executable.error());
  TunnelSpec spec{*executable, GetProxyConfig(baseURL), std::string(publicID), remotePort, *local_port};
  auto process = StartProxytunnel(spec);
  if (!process) return base::FailWrapped(process.error(), "failed to start proxytunnel: {}", process.error());
  std::this_thread::sleep_for(kTemporaryTunnelSettle);
  return TemporaryTunnel{*process, *local_port};
}

void CloseTemporaryProxytunnel(const std::shared_ptr<base::Process>& cmd) {
  if (!cmd) return;
  (void)cmd->Kill();
  base::Process::ReapInBackground(cmd);
}

}  // namespace tavro::sdk
