// What the VM screen draws: the information panel's text, the two panels with their
// help line, or the status list while work runs.

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/wrap_text.hpp"
#include "cli/screens/vm_info.hpp"
#include "tui/style/border.hpp"
#include "tui/style/join.hpp"

namespace tavro::cli {
namespace {

constexpr std::size_t kPanelStatusLines = 10;

std::string Rule() {
  std::string rule;
  for (int i = 0; i < 50; ++i) rule += "─";
  return rule;
}

// Each line of `text` wrapped to `width`, the first after `first`, the others after
// `further`, each drawn with `style` and ended by "\n".
void AppendWrapped(std::string& out, const std::string& text, int width, const std::string& first,
                   const std::string& further, const tui::Style& style = {}) {
  const auto lines = base::Split(wrapText(text, width), "\n");
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? first : further) + style.Render(lines[i]) + "\n";
}

}  // namespace

std::string VMInfoModel::renderVMInfoMarkdown() const {
  const std::string rule = Rule();
  std::string out = "VM INFORMATION\n" + rule + "\n\n";
  out += fmt::format("Job ID:   {}\n", sandbox_.PublicId);
  out += fmt::format("Dataset:  {}\n", dataset_);
  if (artifactID_) out += fmt::format("Artifact: {}\n", *artifactID_);
  if (version_) out += fmt::format("Version:  {}\n", *version_);
  out += fmt::format("URL:      {}\n", sandbox_.Url);
  if (!hubRepoURL_.empty()) out += fmt::format("Hub Repo: {}\n", hubRepoURL_);

  if (setupComplete_) {
    out += "\n" + rule + "\n\nCONNECTION INFO\n\n";
    if (!sshHost_.empty() && !sshConfigPath_.empty()) {
      out += fmt::format("SSH:  ssh -F {} {}\n", sshConfigPath_, sshHost_);
    } else if (!sshHost_.empty()) {
      out += fmt::format("SSH:  ssh {}\n", sshHost_);
    } else {
      out += fmt::format("SSH:  {}\n", sshURL_);
    }
    if (!proxytunnelMappings_.empty()) {
      out += "\nActive Proxytunnels:\n";
      for (const auto& p : proxytunnelMappings_) out += fmt::format("  • 127.0.0.1:{} → remote:{}\n", p.localPort, p.remotePort);
    }
    if (!lastPushedBranch_.empty()) {
      out += "\n" + rule + "\n\nHUB BRANCH\n\n";
      out += fmt::format("Last Pushed Branch:  {}\n", lastPushedBranch_);
    }
  }

  if (!statusMessages_.empty()) {
    out += "\n" + rule + "\n\nSTATUS\n\n";
    const int wrap = std::max(viewport_.Width() - 6, 40);
    const std::size_t from = statusMessages_.size() > kPanelStatusLines ? statusMessages_.size() - kPanelStatusLines : 0;
    for (std::size_t i = from; i < statusMessages_.size(); ++i) AppendWrapped(out, statusMessages_[i], wrap, "  ", "    ");
  }
  return out;
}

std::string VMInfoModel::View() const {
  const auto title = tui::Style().Foreground(vmInfoIndigo).Bold().Padding(0, 1, 0, 2);
  const std::string header = tui::PlaceHorizontal(width_, tui::kLeft, title.Render("Virtual Machine Management"),
                                                  tui::Whitespace{.chars = "/", .foreground = vmInfoIndigo});
  return RenderHeader() + "\n" + header + "\n" + (runningCommand_ ? BusyView() : ReadyView());
}

std::string VMInfoModel::BusyView() const {
  const auto current = tui::Style().Foreground(kBodyColor);
  const auto previous = tui::Style().Foreground(kSecondaryColor);
  const int maxWidth = std::max(width_ - 10, 40);
  std::string out = "\n";  // the block's top margin
  if (statusMessages_.empty()) return out;
  for (std::size_t i = 0; i + 1 < statusMessages_.size(); ++i) {
    AppendWrapped(out, "✓ " + statusMessages_[i], maxWidth, "    ", "      ", previous);
  }
  // The newest line, led by the spinner's frame in the spinner's own colour.
  const std::string frame = base::Trim(spinner_.Frame());
  const auto lines = base::Split(wrapText(frame + " " + statusMessages_.back(), maxWidth), "\n");
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const bool lead = j == 0 && !frame.empty() && lines[0].starts_with(frame);
    out += j == 0 ? "  " : "    ";
    out += lead ? spinner_.GetStyle().Render(frame) + current.Render(lines[0].substr(frame.size()))
                : current.Render(lines[j]);
    out += "\n";
  }
  return out;
}

std::string VMInfoModel::ReadyView() const {
  const auto actions = tui::Style().Margin(1, 4, 1, 0);
  const auto panel = tui::Style()
                         .SetBorder(tui::RoundedBorder())
                         .BorderForeground(infoPanelFocused_ ? kAccentColor : kUnfocusedBorderColor)
                         .PaddingLeft(1);
  const auto help = tui::Style().Foreground(kFormHintColor).MarginTop(1).MarginLeft(2);
  const std::string helpText = infoPanelFocused_ ? "↑/↓: scroll • pgup/pgdn: page • i: focus actions • ctrl+c: quit"
                                                 : "enter: select action • i: focus info • ctrl+c: quit";
  return tui::JoinHorizontal(tui::kTop, {actions.Render(actionList_.View()), panel.Render(viewport_.View())}) + "\n" +
         help.Render(helpText);
}

}  // namespace tavro::cli
