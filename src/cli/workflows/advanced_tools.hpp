#pragma once

// The advanced menu's tools that act on a running VM, as plain functions over copied
// inputs; the interface's commands only wrap them (app/advanced_commands).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// The two scripts that ship beside the executable.
inline constexpr const char* kRunFlowScript = "run_flow.py";
inline constexpr const char* kAuditIgnoreScript = "configure_ignore_tables_ui.py";
// Where the audit-ignore page serves.
inline constexpr const char* kAuditIgnoreURL = "http://localhost:8501";

// The directory of the running executable; "failed to find executable: …" otherwise.
base::Result<std::string> ExecutableDir();

// A tunnel the user asked for: local port `localPort` (on 127.0.0.1) to `remotePort` of
// the VM. Whoever holds `process` kills it when the VM is closed.
struct OpenedTunnel {
  int localPort = 0;
  int remotePort = 0;
  std::shared_ptr<base::Process> process;
};

// Opens a tunnel to `remote_port` of the VM `public_id`, on `local_port` when one is asked
// for (an error when it is taken), else on the same port number when that is free,
// through the proxy the program's rule picks for `base_url`. Returns once the port
// listens; does not wait for the proxy.
base::Result<OpenedTunnel> OpenProxytunnelWithPort(const std::string& base_url, const std::string& public_id,
                                                    int remote_port, std::optional<int> local_port = std::nullopt);

// What a flow run printed; `err` is set when it could not run or failed.
struct FlowRun {
  std::optional<base::Error> err;
  std::string output;
};

// Runs the flow script beside the executable (`script_dir`) through `uv`, each value one
// argument (no shell), output and error captured together.
FlowRun RunFlow(const std::string& script_dir, const std::string& url, const std::string& flow_path,
                const std::string& flow_name);

// Starts the audit-ignore page from `script_dir` through `uv` in the background (the
// server outlives the program, its output goes nowhere), waits `browser_delay`, then asks
// `open` to show it. The server's own failures after the start are not observed.
base::Result<void> LaunchAuditIgnoreUI(const std::string& script_dir,
                                       std::chrono::milliseconds browser_delay = std::chrono::seconds(2));
// The shell command that starts the page's server (script path quoted for the shell).
std::string AuditIgnoreServerCommand(const std::string& script_path);

// The environment state of the VM's job group (mutations not merged, no deadline).
base::Result<std::map<std::string, sdk::AnyValue>> GetEnvironmentState(const sdk::TavroClient& client,
                                                                        const std::string& job_group_id);

// Gives root on the VM the public key beside `private_key_path` (which must be
// absolute), through the platform's root-access setup.
base::Result<void> SetupRootSSH(const sdk::TavroClient& client, const std::string& public_id,
                                const std::string& private_key_path);

// After root access was granted: the VM's own SSH configuration logs in as root, with the
// VM's root password noted. Returns the status lines saying what came of it.
std::vector<std::string> UseRootInSSHConfig(const std::string& sshConfigPath, const std::string& sshHost);

}  // namespace tavro::cli
