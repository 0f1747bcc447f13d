// What the VM screen draws: the information panel's text, the two panels with their
// help line, or the status list while work runs; all within the window.

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/status_lines.hpp"
#include "cli/screens/vm_info.hpp"
#include "tui/style/border.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/join.hpp"
#include "tui/style/width.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {
namespace {

constexpr std::size_t kPanelStatusLines = 10;
constexpr int kRuleWidth = 50;
// The action list: wide enough for the longest description, or for the longest title
// alone (the delegate takes two columns before each), and the gap after it.
constexpr int kListWidthWide = 52;
constexpr int kListWidthNarrow = 26;
constexpr int kListGapWide = 4;
constexpr int kListGapNarrow = 2;
// The panel's border and left padding.
constexpr int kPanelFrame = 3;
constexpr int kMinPanelText = 10;

const char* const kHelpList = "enter: select action • i: focus info • ctrl+c: quit";
const char* const kHelpPanel = "↑/↓: scroll • pgup/pgdn: page • i: focus actions • ctrl+c: quit";
const char* const kHelpBusy = "ctrl+c: quit (the VM keeps running)";

// A help text drawn within the window; it may wrap at its separators.
std::string Help(const char* text, int width) {
  return HelpLine(base::Split(text, " • "), width, tui::Style().Foreground(kFormHintColor).MarginTop(1).MarginLeft(2));
}

// `text` wrapped to `width`, every row after the first led by `rest`, each row ended by "\n".
void AppendWrapped(std::string& out, const std::string& text, int width, const std::string& rest = {}) {
  for (const auto& row : tui::WrapLines(text, width, "", rest)) out += row + "\n";
}

struct Widths {
  bool wide;
  int list;
  int gap;
  int panelText;
};

Widths LayoutWidths(int width) {
  Widths w{};
  w.wide = width >= VMInfoModel::kWideLayout;
  w.list = w.wide ? kListWidthWide : kListWidthNarrow;
  w.gap = w.wide ? kListGapWide : kListGapNarrow;
  w.panelText = std::max(kMinPanelText, TextWidth(width) - w.list - w.gap - kPanelFrame);
  return w;
}

}  // namespace

void VMInfoModel::ApplyLayout() {
  const Widths w = LayoutWidths(width_);
  // The panels take the rows between the header and the taller of the two help lines, so
  // that moving the focus does not resize them.
  const std::string list = Help(kHelpList, width_);
  const std::string panel = Help(kHelpPanel, width_);
  const int rows = tui::BodyRoom(height_, TopView(), tui::Height(list) >= tui::Height(panel) ? list : panel);
  const int panelRows = rows > 0 ? std::max(3, rows) : kPanelHeight + 2;
  // The list sits one row below the panel's top border and one above its bottom one.
  FitMenu(actionList_, w.list, panelRows - 2, w.wide);
  viewport_.SetSize(w.panelText, panelRows - 2);
}

std::string VMInfoModel::renderVMInfoMarkdown() const {
  const int width = std::max(1, viewport_.Width());
  std::string rule;
  for (int i = 0; i < std::min(kRuleWidth, width); ++i) rule += "─";
  std::string out = "VM INFORMATION\n" + rule + "\n\n";
  // Values are what the user copies: wrapped under their column, never cut.
  const std::string column(10, ' ');
  AppendWrapped(out, fmt::format("Job ID:   {}", sandbox_.PublicId), width, column);
  AppendWrapped(out, fmt::format("Dataset:  {}", dataset_), width, column);
  if (artifactID_) AppendWrapped(out, fmt::format("Artifact: {}", *artifactID_), width, column);
  if (version_) AppendWrapped(out, fmt::format("Version:  {}", *version_), width, column);
  AppendWrapped(out, fmt::format("URL:      {}", sandbox_.Url), width, column);
  if (!hubRepoURL_.empty()) AppendWrapped(out, fmt::format("Hub Repo: {}", hubRepoURL_), width, column);

  if (setupComplete_) {
    out += "\n" + rule + "\n\nCONNECTION INFO\n\n";
    std::string ssh;
    if (!sshHost_.empty() && !sshConfigPath_.empty()) {
      ssh = fmt::format("SSH:  ssh -F {} {}", sshConfigPath_, sshHost_);
    } else if (!sshHost_.empty()) {
      ssh = fmt::format("SSH:  ssh {}", sshHost_);
    } else {
      ssh = fmt::format("SSH:  {}", sshURL_);
    }
    AppendWrapped(out, ssh, width, "      ");
    if (!proxytunnelMappings_.empty()) {
      out += "\nActive Proxytunnels:\n";
      for (const auto& p : proxytunnelMappings_) {
        AppendWrapped(out, fmt::format("  • 127.0.0.1:{} → remote:{}", p.localPort, p.remotePort), width, "    ");
      }
    }
    if (!lastPushedBranch_.empty()) {
      out += "\n" + rule + "\n\nHUB BRANCH\n\n";
      AppendWrapped(out, fmt::format("Last Pushed Branch:  {}", lastPushedBranch_), width, "  ");
    }
  }

  if (!statusMessages_.empty()) {
    out += "\n" + rule + "\n\nSTATUS\n\n";
    const std::size_t from = statusMessages_.size() > kPanelStatusLines ? statusMessages_.size() - kPanelStatusLines : 0;
    for (std::size_t i = from; i < statusMessages_.size(); ++i) {
      for (const auto& row : tui::WrapLines(statusMessages_[i], width, "  ", "    ")) out += row + "\n";
    }
  }
  return out;
}

std::string VMInfoModel::TopView() const {
  const auto title = tui::Style().Foreground(vmInfoIndigo).Bold().Padding(0, 1, 0, 2);
  const std::string bar = tui::PlaceHorizontal(width_, tui::kLeft, title.Render("Virtual Machine Management"),
                                               tui::Whitespace{.chars = "/", .foreground = vmInfoIndigo});
  return RenderHeader(width_) + "\n" + bar;
}

std::string VMInfoModel::HelpView() const {
  if (runningCommand_) return Help(kHelpBusy, width_);
  return Help(infoPanelFocused_ ? kHelpPanel : kHelpList, width_);
}

std::string VMInfoModel::View() const {
  if (runningCommand_) {
    return tui::FitFrame({.top = TopView() + "\n", .body = BusyView(), .bottom = HelpView(), .follow_end = true},
                         height_);
  }
  return tui::FitFrame({.top = TopView(), .body = ReadyView(), .bottom = HelpView()}, height_);
}

std::string VMInfoModel::BusyView() const {
  const auto current = tui::Style().Foreground(kBodyColor);
  const auto previous = tui::Style().Foreground(kSecondaryColor);
  const int room = TextWidth(width_);
  // The spinner stands beside the newest line that is not a detail of another.
  std::size_t spin = statusMessages_.size();
  for (std::size_t i = statusMessages_.size(); i-- > 0;) {
    const StatusKind kind = ClassifyStatus(statusMessages_[i]);
    if (kind == StatusKind::kStep || kind == StatusKind::kMarked) {
      spin = i;
      break;
    }
  }
  const std::string frame = base::Trim(spinner_.Frame());
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < statusMessages_.size(); ++i) {
    const std::string& line = statusMessages_[i];
    const tui::Style& style = i < spin ? previous : current;
    if (i == spin) {
      const std::string lead(static_cast<std::size_t>(2 + tui::DisplayWidth(frame) + 1), ' ');
      const auto wrapped = tui::WrapLines(line, room, lead, "    ");
      for (std::size_t r = 0; r < wrapped.size(); ++r) {
        // The spinner keeps its own colour.
        rows.push_back(r == 0 ? "  " + spinner_.GetStyle().Render(frame) + " " + style.Render(wrapped[0].substr(lead.size()))
                              : style.Render(wrapped[r]));
      }
      continue;
    }
    std::vector<std::string> wrapped;
    switch (ClassifyStatus(line)) {
      case StatusKind::kEmpty: wrapped = {""}; break;
      case StatusKind::kDetail:
      case StatusKind::kMarked: wrapped = tui::WrapLines(line, room, "    ", "      "); break;
      case StatusKind::kStep: wrapped = tui::WrapLines("✓ " + line, room, "    ", "      "); break;
    }
    for (const auto& row : wrapped) rows.push_back(row.empty() ? row : style.Render(row));
  }
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += "\n";
    out += rows[i];
  }
  return out;
}

std::string VMInfoModel::ReadyView() const {
  const Widths w = LayoutWidths(width_);
  const auto actions = tui::Style().Margin(1, w.gap, 1, 0);
  const auto panel = tui::Style()
                         .SetBorder(tui::RoundedBorder())
                         .BorderForeground(infoPanelFocused_ ? kAccentColor : kUnfocusedBorderColor)
                         .PaddingLeft(1);
  return tui::JoinHorizontal(tui::kTop, {actions.Render(actionList_.View()), panel.Render(viewport_.View())});
}

}  // namespace tavro::cli
