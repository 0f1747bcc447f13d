#include "cli/workflows/editor.hpp"

#include <fmt/ranges.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {

std::vector<std::string> EditorArgs(const std::string& sshHost) {
  return {"--folder-uri", fmt::format("vscode-remote://ssh-remote+{}/root", sshHost), "--remote-platform", "linux"};
}

base::Result<void> OpenEditorOnVM(const std::string& sshHost, const std::string& sshConfigPath) {
  LogDebug("Opening VS Code for SSH host: {} with config: {}", sshHost, sshConfigPath);
  auto block = base::ReadFile(sshConfigPath);
  if (!block) {
    LogDebug("Failed to read temp SSH config: {}", block.error());
    return base::FailWrapped(block.error(), "failed to read SSH config: {}", block.error());
  }
  // Under the lock of ~/.ssh/config, matching whole "Host" lines; writes its own debug lines.
  if (auto added = AddSSHHostToConfig(sshHost, *block); !added) return base::Fail(added.error());

  auto code = base::LookPath("code");
  if (!code) {
    LogDebug("code command not found: {}", code.error());
    return base::Failf("code command not found in PATH. Please install VS Code: {}", sdk::settings::EditorDownloadURL());
  }
  LogDebug("Found code at: {}", *code);
  std::vector<std::string> args = EditorArgs(sshHost);
  LogDebug("Starting code command: [{}]", fmt::join(args, " "));
  args.insert(args.begin(), *code);
  auto started = base::Process::Start({.args = std::move(args)});
  if (!started) {
    LogDebug("Failed to start code: {}", started.error());
    return base::FailWrapped(started.error(), "failed to start code: {}", started.error());
  }
  LogDebug("VS Code started successfully with PID: {}", (*started)->Pid());
  // The editor lives on; someone must collect it when it ends.
  base::Process::ReapInBackground(*started);
  return {};
}

}  // namespace tavro::cli
