#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/process.hpp"
#include "base/result.hpp"
#include "sdk/utils/proxytunnel.hpp"

namespace tavro::cli {

using sdk::MaskedProxytunnelArgs;
using sdk::ProxyConfig;
using sdk::ProxytunnelArgs;
using sdk::StartProxytunnel;
using sdk::TemporaryTunnel;
using sdk::TunnelSpec;

// The program's proxy rule: "localhost" in the base URL picks the local development
// proxy (plain), "staging" the staging proxy, anything else production (both TLS).
ProxyConfig GetProxyConfig(std::string_view baseURL);

// No error when `path` is an executable file; else "<path> is a directory", "<path> is
// not executable" or the status error.
base::Result<void> isExecutable(const std::string& path);

// The program's search list (bundled binary beside the executable or in ../bin, PATH,
// the usual install locations), with a debug line naming where it was found.
base::Result<std::string> FindProxytunnelPath();

// The SDK's temporary tunnel with debug lines around it; errors come back unchanged.
base::Result<TemporaryTunnel> OpenTemporaryProxytunnel(std::string_view baseURL, std::string_view publicID,
                                                       int remotePort);
void CloseTemporaryProxytunnel(const std::shared_ptr<base::Process>& cmd);

}  // namespace tavro::cli
