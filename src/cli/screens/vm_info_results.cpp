// The VM screen's handling of the results of work started for it: the status lines
// each result adds, and whether the screen is free again afterwards.

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/screens/vm_commands.hpp"
#include "cli/screens/vm_info.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/next_steps.hpp"
#include "cli/workflows/hub_branch.hpp"

namespace tavro::cli {
namespace {

// "%v" of an optional error, as the debug lines write it.
std::string ErrText(const std::optional<base::Error>& err) { return err ? err->Message() : "<nil>"; }

}  // namespace

struct VMInfoModel::Results {
  VMInfoModel& m;

  void Free() { m.runningCommand_ = false; }
  // The common end of a result: free, one line (and what to do about a failure), the
  // panel shown anew.
  tui::Cmd FreeWith(std::string line, const std::string& step = {}) {
    Free();
    m.AddWithStep(std::move(line), step);
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const triggerECRAuthMsg&) {
    m.AddStatus("🔐 Authenticating Docker with AWS ECR...");
    return m.RunBusy(authenticateECR(m.sshConfigPath_, m.sshHost_, m.origin_));
  }

  tui::Cmd On(const ecrAuthenticatedMsg& r) {
    Free();
    if (r.err) {
      m.AddStatus("❌ ECR authentication failed");
      m.AddIndentedLines(r.err->Message());
      m.AddStatus(NextStepLine(StepFor(*r.err, RegistryLoginStep())));
    } else {
      m.ecrAuthenticated_ = true;
      m.AddStatus("✓ Successfully authenticated Docker with AWS ECR (valid for 12 hours)");
    }
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const hubRepoURLMsg& r) {
    m.hubRepoURL_ = base::TerminalSafe(r.url);  // the Hub's text, drawn in the panel
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const serviceStartedMsg& r) {
    Free();
    if (r.err) {
      m.AddStatus("❌ Failed to start service");
      m.AddIndentedLines(r.err->Message());
      if (const auto step = PlatformStep(*r.err); !step.empty()) m.AddStatus(NextStepLine(step));
    } else {
      m.lastPushedBranch_ = r.branchName;
      m.serviceWorktree_ = VMWorktreePath(m.startingService_);
      m.AddStatus("✓ Service started successfully!");
      m.AddStatus("   Repository: " + r.repoURL);
      m.AddStatus("   Branch: " + r.branchName);
      m.AddStatus("");
      for (const auto& line : r.servicesInfo) m.AddStatus(line);
      m.RefreshPanel();
      return rememberPushedBranch(m.sandbox_.PublicId, r.branchName);
    }
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const workerStartedMsg& r) {
    if (r.err) return FreeWith(fmt::format("❌ Worker start failed: {}", *r.err), PlatformStep(*r.err));
    if (!r.response) return {};
    m.AddStatus("✓ Worker start initiated!");
    m.AddStatus("   Status: " + r.response->Status);
    m.AddStatus("   Monitoring progress via correlation ID: " + r.response->CorrelationId);
    m.RefreshPanel();
    // Busy until the worker's operation has been followed to its end.
    return m.RunBusy(followWorker(m.client_, r.response->CorrelationId, kWorkerSetupTimeout, m.origin_));
  }

  tui::Cmd On(const statusUpdateMsg& r) {
    if (r.message.empty()) return {};
    m.AddStatus(r.message);
    if (r.message.find("complete!") != std::string::npos || r.message.find("✓") != std::string::npos) Free();
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const cursorOpenedMsg& r) {
    LogDebug("cursorOpenedMsg received, err={}", ErrText(r.err));
    // What ssh itself would do differently from the host block comes before the outcome.
    for (const auto& warning : r.warnings) m.AddStatus(warning);
    return FreeWith(r.err ? fmt::format("❌ Failed to open Cursor: {}", *r.err) : "✓ Cursor opened successfully");
  }

  tui::Cmd On(const rootPasswordSetupMsg& r) {
    LogDebug("rootPasswordSetupMsg received, err: {}", ErrText(r.err));
    Free();
    tui::Cmd next;
    if (r.err) {
      m.AddWithStep(fmt::format("❌ Root password setup failed: {}", *r.err), PlatformStep(*r.err));
    } else {
      m.rootPasswordSetup_ = true;
      if (!m.sshHost_.empty() && !m.sshConfigPath_.empty()) {
        // The configuration file is edited by a command; its lines free the screen.
        next = m.RunBusy(useRootInSSHConfig(m.sshConfigPath_, m.sshHost_, m.origin_));
      } else {
        m.AddStatus("✓ Root password set!");
      }
    }
    m.RefreshPanel();
    return next;
  }

  tui::Cmd On(const snapshotCreatedMsg& r) {
    Free();
    if (r.err) {
      m.AddStatus(fmt::format("❌ Snapshot failed: {}", *r.err));
      for (const auto& line : r.debugInfo) m.AddStatus(line);
      if (const auto step = PlatformStep(*r.err); !step.empty()) m.AddStatus(NextStepLine(step));
    } else {
      for (const auto& line : r.debugInfo) m.AddStatus(line);
      m.AddStatus("✓ Snapshot created successfully!");
      m.AddStatus("   Artifact ID: " + r.response.ArtifactId);
      m.AddStatus("   Status: " + r.response.Status);
      if (!r.response.GitHash.empty()) m.AddStatus("   Git Hash: " + r.response.GitHash);
      if (!r.response.S3Uri.empty()) m.AddStatus("   S3 URI: " + r.response.S3Uri);
      // The branch is main on the Hub now; the next snapshot has nothing to merge.
      const bool had = !m.lastPushedBranch_.empty();
      m.lastPushedBranch_.clear();
      m.RefreshPanel();
      return had ? rememberPushedBranch(m.sandbox_.PublicId, "") : tui::Cmd{};
    }
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const checkpointCreatedMsg& r) {
    Free();
    if (r.err) {
      m.AddWithStep(fmt::format("❌ Checkpoint failed: {}", *r.err), PlatformStep(*r.err));
    } else {
      m.AddStatus("✓ Checkpoint created successfully!");
      m.AddStatus("   Artifact ID: " + r.response.ArtifactId);
      m.AddStatus("   Status: " + r.response.Status);
      if (!r.response.S3Uri.empty()) m.AddStatus("   S3 URI: " + r.response.S3Uri);
    }
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const proxytunnelOpenedMsg& r) {
    LogDebug("proxytunnelOpenedMsg received, localPort={}, remotePort={}, err={}", r.localPort, r.remotePort,
             ErrText(r.err));
    if (r.err) return FreeWith(fmt::format("❌ Failed to open proxytunnel: {}", *r.err), PlatformStep(*r.err));
    Free();
    if (m.closing_) {
      // Opened while the VM was being closed: nobody would ever end it.
      return tui::Task([process = r.cmd]() -> tui::Msg {
        if (process && process->Kill()) base::Process::ReapInBackground(process);
        return {};
      });
    }
    m.proxytunnelProcesses_.push_back(r.cmd);
    m.proxytunnelMappings_.push_back({r.localPort, r.remotePort});
    m.AddStatus(fmt::format("✓ Proxytunnel: 127.0.0.1:{} → remote:{}", r.localPort, r.remotePort));
    LogDebug("Added to lists, now have {} processes and {} mappings", m.proxytunnelProcesses_.size(),
             m.proxytunnelMappings_.size());
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const runFlowCompletedMsg& r) {
    Free();
    m.AddStatus(r.err ? fmt::format("❌ Flow execution failed: {}", *r.err) : "✅ Flow executed successfully");
    m.AddIndentedLines(r.output);
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const auditUILaunchedMsg& r) {
    Free();
    m.AddStatus(r.err ? fmt::format("❌ {}", *r.err) : "✅ Audit Ignore UI launched at http://localhost:8501");
    return {};
  }

  tui::Cmd On(const stateRetrievedMsg& r) {
    if (r.err) return FreeWith(fmt::format("❌ Failed to get state: {}", *r.err), PlatformStep(*r.err));
    // Written by a command; the screen stays busy until its lines arrive.
    return m.RunBusy(saveStateFile(r.state, m.sandbox_.PublicId, m.options_.projectDir, m.origin_));
  }

  tui::Cmd On(const statusLinesMsg& r) {
    Free();
    for (const auto& line : r.lines) m.AddStatus(line);
    m.RefreshPanel();
    return {};
  }

  tui::Cmd On(const heartbeatHealthMsg& r) {
    if (m.heartbeatStopped_) return {};
    m.AddStatus(r.failing ? fmt::format("⚠️  Heartbeats are not reaching the platform, which may delete a VM it "
                                        "does not hear from: {}",
                                        r.error)
                          : "✓ Heartbeats reach the platform again");
    m.RefreshPanel();
    return {};
  }

  // Handles `msg` when it is a T: for this screen's origin only; a result of work started
  // for another instance (a VM closed before) is dropped.
  template <typename T>
  bool Try(const tui::Msg& msg, std::optional<tui::Cmd>& out) {
    const T* r = msg.As<T>();
    if (r == nullptr) return false;
    out = r->origin == m.origin_ ? On(*r) : tui::Cmd{};
    return true;
  }

  template <typename... Ts>
  std::optional<tui::Cmd> Dispatch(const tui::Msg& msg) {
    std::optional<tui::Cmd> out;
    (void)(Try<Ts>(msg, out) || ...);
    return out;
  }
};

std::optional<tui::Cmd> VMInfoModel::UpdateResult(const tui::Msg& msg) {
  return Results{*this}
      .Dispatch<triggerECRAuthMsg, ecrAuthenticatedMsg, hubRepoURLMsg, serviceStartedMsg, workerStartedMsg,
                statusUpdateMsg, cursorOpenedMsg, rootPasswordSetupMsg, snapshotCreatedMsg, checkpointCreatedMsg,
                proxytunnelOpenedMsg, runFlowCompletedMsg, auditUILaunchedMsg, stateRetrievedMsg, statusLinesMsg,
                heartbeatHealthMsg>(msg);
}

void VMInfoModel::AddIndentedLines(const std::string& text) {
  for (const auto& line : base::Split(text, "\n")) {
    const std::string trimmed = base::Trim(line);
    if (!trimmed.empty()) AddStatus("   " + trimmed);
  }
}

}  // namespace tavro::cli
