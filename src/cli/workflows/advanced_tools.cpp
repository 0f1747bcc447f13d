/*
 * Implements the advanced menu's VM tools as free functions that return results or status lines. A
 * tunnel picks a local port, finds proxytunnel and starts it through the proxy chosen for the base
 * URL, then hands the process to the caller. Flows and the audit-ignore page run Python scripts
 * from script_dir through uv. A flow runs in the foreground with its output captured; the page
 * runs as a detached shell job followed by a browser launch. Root access sends the public key
 * beside the private key to the sandbox service, and UseRootInSSHConfig then rewrites the VM's SSH
 * configuration to log in as root.
 */
#include "cli/workflows/advanced_tools.hpp"

#include <fmt/ranges.h>

#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "sdk/services/environment.hpp"
#include "sdk/services/sandbox.hpp"
#include "sdk/settings.hpp"
#include "sdk/utils/network.hpp"
#include "sdk/utils/proxytunnel.hpp"

namespace tavro::cli {
namespace {

// Root-setup failures are also appended to this file through logErrorToFile, and any failure of
// that write is ignored.
constexpr const char* kErrorLog = "tavro_error.log";

// `uv` on PATH, or the error that names its installation page.
base::Result<std::string> FindUV() {
  auto uv = base::LookPath("uv");
  if (!uv) return base::Failf("uv not found - install from {}", sdk::settings::UVInstallURL());
  return uv;
}

}  // namespace

base::Result<std::string> ExecutableDir() {
  auto self = base::SelfExecutablePath();
  if (!self) return base::FailWrapped(self.error(), "failed to find executable: {}", self.error());
  return base::DirName(*self);
}

base::Result<OpenedTunnel> OpenProxytunnelWithPort(const std::string& base_url, const std::string& public_id,
                                                    int remote_port, std::optional<int> asked_port) {
  LogDebug("openProxytunnelWithPort called, publicID={}, remotePort={}", public_id, remote_port);
  // The preferred port is the asked one, else the VM's own port number. For example, remote 5432
  // with nothing asked tries local 5432 first and may fall back to another free port.
  auto local_port = sdk::FindFreePortPreferred(asked_port.value_or(remote_port));
  // An explicitly asked port must be used exactly; getting any other port means it was taken, so
  // the call fails rather than quietly moving to another port.
  if (local_port && asked_port && *local_port != *asked_port) {
    return base::Failf("local port {} is in use", *asked_port);
  }
  if (!local_port) {
    LogDebug("Failed to find free port: {}", local_port.error());
    return base::FailWrapped(local_port.error(), "failed to find free port: {}", local_port.error());
  }
  LogDebug("Found free local port: {} (requested: {})", *local_port, remote_port);
  // The executable lookup and the proxy choice below both use the rules for a tunnel started on
  // this machine.
  auto executable = sdk::FindProxytunnelPath(sdk::TunnelRules::kLocal, DebugLogObserver());
  if (!executable) {
    LogDebug("proxytunnel not found: {}", executable.error());
    return base::FailWrapped(executable.error(), "proxytunnel not found: {}", executable.error());
  }
  LogDebug("Found proxytunnel at: {}", *executable);
  const sdk::ProxyConfig proxy = sdk::ChooseProxy(base_url, sdk::TunnelRules::kLocal);
  LogDebug("Using proxy server: {} (secure: {})", proxy.address, proxy.secure);
  // ProxytunnelArgs and StartProxytunnel both build from this one spec, so the logged argument
  // list matches what actually runs.
  const sdk::TunnelSpec spec{*executable, proxy, public_id, remote_port, *local_port};
  // The argument list holds no secret: the proxy login travels in the environment. The
  // certificate choice is logged once, when the tunnel starts.
  LogDebug("Starting proxytunnel command: [{}]", fmt::join(sdk::ProxytunnelArgs(spec), " "));
  auto process = sdk::StartProxytunnel(spec, DebugLogObserver());
  if (!process) {
    LogDebug("Failed to start proxytunnel: {}", process.error());
    return base::FailWrapped(process.error(), "failed to start proxytunnel: {}", process.error());
  }
  LogDebug("Proxytunnel started successfully with PID: {}", (*process)->Pid());
  // The process is shared with the caller, who must kill it when the VM closes; nothing here stops
  // it.
  return OpenedTunnel{*local_port, remote_port, *process};
}

FlowRun RunFlow(const std::string& script_dir, const std::string& url, const std::string& flow_path,
                const std::string& flow_name) {
  const std::string script = base::JoinPath(script_dir, kRunFlowScript);
  if (!base::Exists(script)) return {base::Error(fmt::format("{} not found at {}", kRunFlowScript, script)), ""};
  auto uv = FindUV();
  if (!uv) return {uv.error(), ""};
  // The arguments go straight to the process with no shell, so paths or flow names with spaces or
  // quotes need no escaping; uv adds playwright, pyyaml and pydantic to the run's environment.
  auto run = base::Run({.args = {*uv, "run", "--with", "playwright", "--with", "pyyaml", "--with", "pydantic", "python",
                                 script, "--url", url, "--flow-file", flow_path, "--flow-name", flow_name},
                        .capture = base::Capture::kCombined});
  if (!run) return {base::Wrapf(run.error(), "flow execution failed: {}", run.error()), ""};
  // A script that ran but exited non-zero keeps its combined output beside the error, so the user
  // can still see what it printed.
  if (auto status = run->status.AsResult(); !status) {
    return {base::Wrapf(status.error(), "flow execution failed: {}", status.error()), run->output};
  }
  return {std::nullopt, run->output};
}

// ShellQuote is needed because this text runs under sh -c; the trailing & puts the server in the
// background so the shell can exit at once.
std::string AuditIgnoreServerCommand(const std::string& script_path) {
  // --with pyyaml: the page reads tavro-config.yml and Streamlit brings no YAML reader.
  // Headless: no first-run prompt on a standard input that is not there, and no browser
  // of Streamlit's own (`open` shows the page). Bound to localhost: the page reaches the
  // user's databases and rewrites the project file, so other machines must not reach it.
  return "uv run --with streamlit --with psycopg2-binary --with pymysql --with pyyaml streamlit run " +
         base::ShellQuote(script_path) + " --server.headless true --server.address localhost &";
}

base::Result<void> LaunchAuditIgnoreUI(const std::string& script_dir, std::chrono::milliseconds browser_delay) {
  const std::string script = base::JoinPath(script_dir, kAuditIgnoreScript);
  if (!base::Exists(script)) return base::Failf("UI script not found at {}", script);
  // The found path is only a presence check: the shell command runs a bare `uv`, which it looks up
  // on its own PATH.
  if (auto uv = FindUV(); !uv) return base::Fail(uv.error());
  // The shell's standard streams, and so the server's, are /dev/null: nothing may write
  // on the terminal the interface draws on. The shell ends at once; it is reaped here.
  auto shell = base::Process::Start({.args = {"sh", "-c", AuditIgnoreServerCommand(script)}});
  if (!shell) return base::FailWrapped(shell.error(), "failed to launch: {}", shell.error());
  (void)(*shell)->Wait();
  // This pause, two seconds by default, is all the time the server gets to start listening before
  // the page is opened.
  std::this_thread::sleep_for(browser_delay);
  // A failure to start `open` is ignored, since the server is already started and the call still
  // succeeds. A started browser process is reaped in the background so it does not linger as a
  // zombie.
  if (auto browser = base::Process::Start({.args = {"open", kAuditIgnoreURL}})) {
    base::Process::ReapInBackground(*browser);
  }
  return {};
}

base::Result<std::map<std::string, sdk::AnyValue>> GetEnvironmentState(const sdk::TavroClient& client,
                                                                        const std::string& job_group_id) {
  // Each call builds a fresh environment service over the caller's client.
  return sdk::NewEnvironmentService(client).GetState(base::Context{}, job_group_id, false);
}

base::Result<void> SetupRootSSH(const sdk::TavroClient& client, const std::string& public_id,
                                const std::string& private_key_path) {
  LogDebug("Setting up root SSH access for VM: {}", public_id);
  // A relative or empty private key path leaves the public key path empty rather than resolving it
  // against the working directory; for example, "/x/key" gives "/x/key.pub".
  const std::string public_key_path =
      !private_key_path.empty() && base::IsAbsPath(private_key_path) ? private_key_path + ".pub" : "";
  auto key = base::ReadFile(public_key_path);
  if (!key) {
    LogDebug("Failed to read SSH public key from {}: {}", public_key_path, key.error());
    (void)logErrorToFile(kErrorLog, fmt::format("Failed to read SSH public key: {}", key.error()));
    return base::FailWrapped(key.error(), "failed to read SSH public key from {}: {}", public_key_path, key.error());
  }
  // The key is trimmed so that a trailing newline from the .pub file does not reach the platform.
  auto done = sdk::NewSandboxService(client).SetupRootPassword(base::Context{}, public_id, base::Trim(*key));
  if (!done) {
    LogDebug("SetupRootPassword API failed: {}", done.error());
    (void)logErrorToFile(kErrorLog, fmt::format("API: SetupRootPassword failed for {}: {}", public_id, done.error()));
    return base::FailWrapped(done.error(), "failed to set up root SSH access: {}", done.error());
  }
  LogDebug("Root SSH access setup successful for VM: {}", public_id);
  return {};
}

std::vector<std::string> UseRootInSSHConfig(const std::string& sshConfigPath, const std::string& sshHost) {
  // The user is switched before the password. When the first edit fails the second is not tried,
  // and each failure comes back as a single status line rather than an error.
  if (auto r = UpdateSSHConfigFileUser(sshConfigPath, sshHost, "root"); !r) {
    return {fmt::format("❌ Failed to update SSH config user: {}", r.error())};
  }
  // The root password comes from the program's settings, not from the platform's answer to
  // SetupRootPassword.
  if (auto r = UpdateSSHConfigFilePassword(sshConfigPath, sshHost, sdk::settings::VMRootPassword()); !r) {
    return {fmt::format("❌ Failed to update SSH config password: {}", r.error())};
  }
  return {"✓ Root SSH password configured!"};
}

}  // namespace tavro::cli
