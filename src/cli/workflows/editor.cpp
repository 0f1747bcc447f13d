/*
 * Opens VS Code on a VM over SSH: OpenEditorOnVM reads the VM's temporary SSH block, adds it to
 * the user's ~/.ssh/config, asks ssh which settings it really uses for the host to find overrides
 * and the login user, then starts `code` detached. EditorFolder picks the folder and EditorArgs
 * turns host and folder into the remote folder URI.
 */
#include "cli/workflows/editor.hpp"

#include <fmt/ranges.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/utils/ssh_overrides.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {

std::string EditorFolder(const std::string& user, const std::string& worktree) {
  if (!worktree.empty()) return worktree;
  // For example "root" gives "/root" and "tavro" gives "/home/tavro".
  return user == "root" ? "/root" : "/home/" + user;
}

std::vector<std::string> EditorArgs(const std::string& sshHost, const std::string& folder) {
  return {"--folder-uri", fmt::format("vscode-remote://ssh-remote+{}{}", sshHost, folder), "--remote-platform",
          "linux"};
}

base::Result<EditorOpened> OpenEditorOnVM(const std::string& sshHost, const std::string& sshConfigPath,
                                          const std::string& folder) {
  LogDebug("Opening VS Code for SSH host: {} with config: {}", sshHost, sshConfigPath);
  auto block = base::ReadFile(sshConfigPath);
  if (!block) {
    LogDebug("Failed to read temp SSH config: {}", block.error());
    return base::FailWrapped(block.error(), "failed to read SSH config: {}", block.error());
  }
  // Under the lock of ~/.ssh/config, matching whole "Host" lines; writes its own debug lines.
  if (auto added = AddSSHHostToConfig(sshHost, *block); !added) return base::Fail(added.error());

  EditorOpened opened;
  // The editor's ssh reads the user's file, where an earlier "Host *" may win; it logs
  // in as whoever ssh says.
  std::string user = SSHConfigValue(*block, "User").value_or("tavro");
  // Failing to ask ssh is not fatal: no warnings are given and the user stays the block's.
  if (auto report = AskSSHConfig(sshHost, UserSSHConfigPath()); !report) {
    LogDebug("Could not ask ssh which settings it uses for {}: {}", sshHost, report.error());
  } else {
    opened.warnings = SSHOverrideLines(FindSSHOverrides(*block, *report), sshHost, "~/.ssh/config");
    // ssh's answer wins over the block, since that is who the editor actually logs in as.
    user = SSHConfigValue(*report, "user").value_or(user);
  }

  // The lookup comes after the host block was written, so a missing `code` leaves the block in
  // ~/.ssh/config.
  auto code = base::LookPath("code");
  if (!code) {
    LogDebug("code command not found: {}", code.error());
    return base::Failf("code command not found in PATH. Please install VS Code: {}", sdk::settings::EditorDownloadURL());
  }
  LogDebug("Found code at: {}", *code);
  std::vector<std::string> args = EditorArgs(sshHost, EditorFolder(user, folder));
  LogDebug("Starting code command: [{}]", fmt::join(args, " "));
  // The program path becomes the first argument only after the debug line, which shows just the
  // arguments.
  args.insert(args.begin(), *code);
  auto started = base::Process::Start({.args = std::move(args)});
  if (!started) {
    LogDebug("Failed to start code: {}", started.error());
    return base::FailWrapped(started.error(), "failed to start code: {}", started.error());
  }
  LogDebug("VS Code started successfully with PID: {}", (*started)->Pid());
  // The editor lives on; someone must collect it when it ends.
  base::Process::ReapInBackground(*started);
  return opened;
}

}  // namespace tavro::cli
