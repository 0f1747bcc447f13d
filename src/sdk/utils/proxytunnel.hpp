#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "sdk/debug_observer.hpp"

namespace tavro::sdk {

// The CONNECT proxy a tunnel goes through. Secure: proxytunnel speaks TLS to it ("-E").
struct ProxyConfig {
  std::string address;  // host:port
  bool secure = false;
};

// The two rule sets of the tunnel helpers. The SDK's own (its temporary tunnels) knows
// no staging proxy, so a staging URL goes to production, and also looks for a bundled
// proxytunnel in <executable dir>/bin. The program's local rules (SSH configurations,
// the user's own tunnels) know the staging proxy and leave <dir>/bin out.
enum class TunnelRules { kSDK, kLocal };

// Which proxy serves an API base URL under `rules`: "localhost" in the URL picks the
// local development proxy (plain), "staging" the staging proxy (local rules only),
// anything else production (both TLS).
ProxyConfig ChooseProxy(std::string_view base_url, TunnelRules rules);

// No error when `path` is a file with an execute bit (owner, group or other); else
// "<path> is a directory", "<path> is not executable" or the status error.
base::Result<void> CheckExecutable(const std::string& path);

// Where a proxytunnel executable was found.
enum class ProxytunnelSource { kBundled, kSearchPath, kCommonLocation };
struct ProxytunnelLocation {
  std::string path;
  ProxytunnelSource source = ProxytunnelSource::kBundled;
};

struct ProxytunnelSearch {
  // Directory of the running program's executable; none skips the bundled candidates.
  std::optional<std::string> executable_dir;
  // Also look in <dir>/bin (the SDK's rules do, the local rules not).
  bool bundled_bin_subdir = false;
};

// The search list: bundled "proxytunnel-linux-amd64" beside the executable (and in
// ../bin, and bin when asked), then "proxytunnel" on PATH, then the usual install
// locations. Fails with "proxytunnel not found (checked bundled binary, PATH, and common
// locations)".
base::Result<ProxytunnelLocation> LocateProxytunnel(const ProxytunnelSearch& search);
// The search of `rules` from the directory of this program's executable.
ProxytunnelSearch SelfProxytunnelSearch(TunnelRules rules);

// The proxytunnel of this program under `rules`; where it was found goes to `observe`.
base::Result<std::string> FindProxytunnelPath(TunnelRules rules, const DebugObserver& observe = {});

// The proxy login of a tunnel to `remote_port` of a VM. The user "<id>@<port>" is as much
// a key as the password (whose default is public), so neither ever goes on a command line,
// where every local user can read it: proxytunnel gets them from its environment
// (ProxyLoginEnvironment) or from a pass file only its owner can read (ProxyPassFile).
struct ProxyLogin {
  std::string user;
  std::string password;
};
ProxyLogin ProxyCredentials(std::string_view public_id, int remote_port);

// PROXYUSER and PROXYPASS, which proxytunnel reads when it is given no "-P".
std::vector<std::pair<std::string, std::string>> ProxyLoginEnvironment(const ProxyLogin& login);

// The content of a proxytunnel pass file ("-F"): "proxy_user = ..." and "proxy_passwd =
// ..." lines. proxytunnel reads each value as one word, so a value with white space or
// a control character is refused.
base::Result<std::string> ProxyPassFile(const ProxyLogin& login);

// Everything one tunnel needs: local port `local_port` on this machine forwards to port
// `remote_port` of the VM `public_id` through `proxy`.
struct TunnelSpec {
  std::string executable;
  ProxyConfig proxy;
  std::string public_id;
  int remote_port = 0;
  int local_port = 0;
};

// How proxytunnel checks a TLS proxy's certificate: against the system's CA store (no
// option), the TAVRO_CA_BUNDLE file ("-C" file), or not at all with TAVRO_PROXY_INSECURE=1
// ("--no-check-certificate", reported to `observe` as a warning). Nothing for a plain proxy.
std::vector<std::string> ProxyCertificateArgs(const ProxyConfig& proxy, const DebugObserver& observe = {});

// The proxytunnel argument list of one tunnel connection: executable, ["-E"], "-p" proxy,
// "-d" "127.0.0.1:<remote>", "-i", "-v", then ProxyCertificateArgs. It holds no secret:
// the login travels in the environment (see ProxyLogin). proxytunnel runs in inetd mode
// on each connection accepted by our loopback listener (StartProxytunnel), instead of
// listening itself with "-a", which would bind every network interface.
std::vector<std::string> ProxytunnelArgs(const TunnelSpec& spec, const DebugObserver& observe = {});

// Starts a tunnel: a child process of ours listens on 127.0.0.1:<local_port> (bound before
// this returns) and hands every accepted connection to its own proxytunnel, with the
// tunnel's login in that proxytunnel's environment. Killing the returned process ends the
// listener and the connections it carries. The handle's Args() are ProxytunnelArgs.
base::Result<std::shared_ptr<base::Process>> StartProxytunnel(const TunnelSpec& spec, const DebugObserver& observe = {});

// A started temporary tunnel; the caller closes it with CloseTemporaryProxytunnel.
struct TemporaryTunnel {
  std::shared_ptr<base::Process> process;
  int local_port = 0;
};

// Opens a tunnel to `remotePort` of the VM `publicID` under the SDK's rules, on the same
// local port when that is free, and gives it 500 ms to come up. Its steps are reported
// to `observe`.
base::Result<TemporaryTunnel> OpenTemporaryProxytunnel(std::string_view baseURL, std::string_view publicID,
                                                       int remotePort, const DebugObserver& observe = {});

// Kills the tunnel (SIGKILL, errors ignored) and reaps it in the background. No handle:
// nothing happens.
void CloseTemporaryProxytunnel(const std::shared_ptr<base::Process>& cmd, const DebugObserver& observe = {});

}  // namespace tavro::sdk
