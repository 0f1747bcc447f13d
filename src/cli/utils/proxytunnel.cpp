#include "cli/utils/proxytunnel.hpp"

#include "cli/utils/logger.hpp"

namespace tavro::cli {

ProxyConfig GetProxyConfig(std::string_view baseURL) { return sdk::ChooseProxy(baseURL, sdk::ProxyRule::kLocal); }

base::Result<void> isExecutable(const std::string& path) { return sdk::CheckExecutable(path); }

base::Result<std::string> FindProxytunnelPath() {
  auto found = sdk::LocateProxytunnel(sdk::SelfProxytunnelSearch(false));
  if (!found) return base::Fail(found.error());
  switch (found->source) {
    case sdk::ProxytunnelSource::kBundled:
      LogDebug("Found bundled proxytunnel at {}", found->path);
      break;
    case sdk::ProxytunnelSource::kSearchPath:
      LogDebug("Found proxytunnel in PATH at {}", found->path);
      break;
    case sdk::ProxytunnelSource::kCommonLocation:
      LogDebug("Found proxytunnel at {}", found->path);
      break;
  }
  return found->path;
}

base::Result<TemporaryTunnel> OpenTemporaryProxytunnel(std::string_view baseURL, std::string_view publicID,
                                                       int remotePort) {
  LogDebug("Opening temporary proxytunnel for port {}", remotePort);
  const ProxyConfig proxy = sdk::GetProxyConfig(baseURL);
  LogDebug("Using proxy server: {} (secure: {})", proxy.address, proxy.secure);
  auto tunnel = sdk::OpenTemporaryProxytunnel(baseURL, publicID, remotePort);
  if (!tunnel) return tunnel;
  LogDebug("Temporary proxytunnel started with PID: {} on localhost:{}", tunnel->process->Pid(), tunnel->local_port);
  return tunnel;
}

void CloseTemporaryProxytunnel(const std::shared_ptr<base::Process>& cmd) {
  if (!cmd) return;
  LogDebug("Closing temporary proxytunnel PID: {}", cmd->Pid());
  sdk::CloseTemporaryProxytunnel(cmd);
}

}  // namespace tavro::cli
