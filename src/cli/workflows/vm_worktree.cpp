/*
 * Builds and runs the shell command that brings a service's worktree on its VM to a branch just
 * pushed. VMWorktreeCommand puts together an in-place update that falls back to a fresh clone.
 * CheckOutOnVM gets the git session from HubGitRemoteSession, runs that command through RunOnVM
 * with the session's input under kNetworkGitDeadline, and wraps any failure in one message shape.
 * When the remote command itself fails, FirstLines trims the VM's output for that message.
 */
#include "cli/workflows/vm_worktree.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/step_deadlines.hpp"
#include "cli/workflows/remote_command.hpp"

namespace tavro::cli {
namespace {

// Lines of the VM's output kept in a failure message; the rest are only counted.
constexpr std::size_t kShownOutputLines = 10;

}  // namespace

std::string VMWorktreeCommand(const RemoteGitSession& git, const VMWorktreeTarget& target) {
  const std::string wt = base::ShellQuote(target.worktree);
  const std::string url = base::ShellQuote(target.url);
  const std::string branch = base::ShellQuote(target.branch);
  const std::string tracking_ref = "refs/remotes/origin/" + target.branch;
  const std::string tracking = base::ShellQuote(tracking_ref);
  // The leading "+" lets the fetch move the tracking ref even when the pushed branch was rewritten
  // rather than fast-forwarded; branch "feat" gives "+refs/heads/feat:refs/remotes/origin/feat".
  const std::string refspec = base::ShellQuote("+refs/heads/" + target.branch + ":" + tracking_ref);
  // `git -C <worktree>` finds the worktree's own repository first, never one above it,
  // as the test for its .git comes before.
  const std::string update =
      "test -d " + wt + "/.git && test \"$(git -C " + wt + " config --get remote.origin.url)\" = " + url +
      " && echo " + base::ShellQuote("Updating " + target.worktree) + " && " + git.git + " -C " + wt +
      " fetch --quiet --no-tags origin " + refspec + " && git -C " + wt + " checkout --quiet --force -B " + branch +
      " " + tracking + " -- && git -C " + wt + " clean -d --force --quiet";
  // rm -rf comes first because git clone refuses a non-empty target, and the fallback must also
  // replace a damaged clone or a stray folder.
  const std::string clone = "rm -rf " + wt + " && " + git.git + " clone --quiet --branch " + branch + " -- " + url +
                            " " + wt;
  // The folder for worktrees first; if that fails, the clone says why.
  return "mkdir -p " + base::ShellQuote(base::DirName(target.worktree)) + "; " + git.prelude + "{ { " + update +
         "; } || { " + clone + "; }; }";
}

base::Result<void> CheckOutOnVM(const VMWorktreeTarget& target, const sdk::GiteaCredentials& credentials,
                                const std::string& sshHost, const std::string& sshConfigPath) {
  // The password reaches the VM's git on ssh's standard input, never on a command line,
  // and a clone's `origin` is the plain URL.
  auto git = HubGitRemoteSession(target.url, credentials);
  // No command has run on the VM yet, so the output part is left empty.
  if (!git) return base::FailWrapped(git.error(), "failed to clone repo on VM: {}\nOutput: {}", git.error(), "");
  auto run = RunOnVM(sshConfigPath, sshHost, VMWorktreeCommand(*git, target), git->input, kNetworkGitDeadline);
  if (!run) return base::FailWrapped(run.error(), "failed to clone repo on VM: {}\nOutput: {}", run.error(), "");
  // ssh ran but the command exited non-zero; only in this case is there VM output worth showing.
  if (auto status = run->status.AsResult(); !status) {
    return base::FailWrapped(status.error(), "failed to clone repo on VM: {}\nOutput: {}", status.error(),
                             FirstLines(run->output, kShownOutputLines));
  }
  LogDebug("Repo cloned on VM: {}", run->output);
  return {};
}

// Walks past up to `max_lines` newlines; for "a\nb\nc\n" with 2 lines, `end` stops at 4, `rest` is
// "c\n", and the result is "a\nb\n… and 1 more line".
std::string FirstLines(std::string_view text, std::size_t max_lines) {
  std::size_t end = 0;
  for (std::size_t shown = 0; shown < max_lines; ++shown) {
    end = text.find('\n', end);
    // Fewer newlines than `max_lines`: the text is short enough and is returned whole.
    if (end == std::string_view::npos) return std::string(text);
    ++end;
  }
  std::string_view rest = text.substr(end);
  // Exactly `max_lines` complete lines: nothing was left out, so no note is added.
  if (rest.empty()) return std::string(text);
  std::size_t more = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
  // A last line without a trailing newline still counts as a line.
  if (!rest.ends_with('\n')) ++more;
  return fmt::format("{}… and {} more line{}", text.substr(0, end), more, more == 1 ? "" : "s");
}

}  // namespace tavro::cli
