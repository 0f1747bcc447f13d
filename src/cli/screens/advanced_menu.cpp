/*
 * Presents a fixed list of VM actions and turns a choice into a message for the caller. The
 * constructor fills the list and fits it to a default size; each window-size message refits it to
 * the room left between the header and the help line. Esc and Enter on "Back" both emit a
 * NavigateMsg to the VM info view, Enter on any other entry emits executeAdvancedActionMsg with
 * its title, and ctrl+c quits. All other messages, pasted keys included, go to the list. View
 * stacks header, framed list and help line within the window's height.
 */
#include "cli/screens/advanced_menu.hpp"

#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "tui/style/frame.hpp"

namespace tavro::cli {
namespace {

// Update never lets the list grow wider than this, however wide the window.
constexpr int kAdvancedListWidth = 50;
// Used as the height only while the room left for the body is zero or less, as when height_ is
// still 0.
constexpr int kAdvancedListHeight = 12;
// The list's margins: one row above and below, four columns on the right.
const tui::Style kListFrame = tui::Style().Margin(1, 4, 1, 0);

}  // namespace

AdvancedMenuModel::AdvancedMenuModel() {
  auto item = [](const char* title, const char* description) {
    return std::make_shared<advancedAction>(title, description);
  };
  actionList_ = tui::List(
      {
          item("Authenticate ECR", "Authenticate Docker with AWS ECR on the VM"),
          item("Open Proxytunnel", "Create local port forward to VM"),
          item("Audit Ignore UI", "Configure ignore_tables via web UI"),
          item("Run Flow", "Execute a test flow against the VM"),
          item("Get State", "Print the current simulator state"),
          item("Create Checkpoint", "Create a checkpoint of current VM state"),
          item("Set up root SSH", "Configure root SSH password access"),
          item("Back", "Return to the VM screen"),
      },
      tui::NewDefaultDelegate());
  actionList_.SetTitle("Advanced Options");
  actionList_.SetShowStatusBar(false);
  actionList_.SetFilteringEnabled(false);
  actionList_.SetShowHelp(false);
  FitMenu(actionList_, kAdvancedListWidth, kAdvancedListHeight);
}

AdvancedMenuModel NewAdvancedMenuModel() { return AdvancedMenuModel(); }

tui::Cmd AdvancedMenuModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    // width_ and height_ are stored first because TopView and HelpView render for the new width;
    // the list frame's two margin rows come off what BodyRoom leaves.
    const int room = tui::BodyRoom(height_, TopView(), HelpView()) - kListFrame.GetVerticalFrameSize();
    // Example: a window whose text width is 40 gives a list 36 wide, after the frame's four
    // right-hand columns.
    FitMenu(actionList_, std::min(kAdvancedListWidth, TextWidth(width_) - kListFrame.GetHorizontalFrameSize()),
            room > 0 ? room : kAdvancedListHeight);
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    if (key->text == "esc") return tui::Emit(NavigateMsg{ViewVMInfo});
    if (key->text == "ctrl+c") return tui::Quit();
    if (key->text == "enter") {
      const auto item = actionList_.SelectedItem();
      if (!item) return {};
      // "Back" is recognised by its title alone, so renaming that entry turns it into an action
      // sent to the root.
      if (item->Title() == "Back") return tui::Emit(NavigateMsg{ViewVMInfo});
      return tui::Emit(executeAdvancedActionMsg{item->Title()});
    }
  }
  return actionList_.Update(msg);
}

std::string AdvancedMenuModel::TopView() const {
  const auto title = tui::Style().Bold().Foreground(vmInfoIndigo).Padding(0, 1, 0, 2);
  return RenderHeader(width_) + "\n" + title.Render("Advanced VM Management");
}

std::string AdvancedMenuModel::HelpView() const {
  // esc goes back to the VM screen, and q ends the program like ctrl+c (the list's key).
  return HelpLine({"enter: select", "esc: back to the VM screen", "q/ctrl+c: quit"}, width_,
                  tui::Style().Foreground(kFormHintColor).MarginTop(1).MarginLeft(2));
}

std::string AdvancedMenuModel::View() const {
  return tui::FitFrame({.top = TopView(), .body = kListFrame.Render(actionList_.View()), .bottom = HelpView()}, height_);
}

}  // namespace tavro::cli
