#include "cli/screens/advanced_menu.hpp"

#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"

namespace tavro::cli {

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
          item("Back", "Return to main menu"),
      },
      tui::NewDefaultDelegate(), 50, 12);
  actionList_.SetTitle("Advanced Options");
  actionList_.SetShowStatusBar(false);
  actionList_.SetFilteringEnabled(false);
  actionList_.SetShowHelp(false);
  actionList_.SetShowPagination(false);
}

AdvancedMenuModel NewAdvancedMenuModel() { return AdvancedMenuModel(); }

tui::Cmd AdvancedMenuModel::Update(const tui::Msg& msg) {
  // The menu keeps its size whatever the terminal's.
  if (msg.Is<tui::WindowSizeMsg>()) return {};
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    if (key->text == "esc") return tui::Emit(NavigateMsg{ViewVMInfo});
    if (key->text == "ctrl+c") return tui::Quit();
    if (key->text == "enter") {
      const auto item = actionList_.SelectedItem();
      if (!item) return {};
      if (item->Title() == "Back") return tui::Emit(NavigateMsg{ViewVMInfo});
      return tui::Emit(executeAdvancedActionMsg{item->Title()});
    }
  }
  return actionList_.Update(msg);
}

std::string AdvancedMenuModel::View() const {
  const auto title = tui::Style().Bold().Foreground(vmInfoIndigo).Padding(0, 1, 0, 2);
  const auto list = tui::Style().Margin(1, 4, 1, 0);
  const auto help = tui::Style().Foreground(kFormHintColor).MarginTop(1).MarginLeft(2);
  return RenderHeader() + "\n" + title.Render("Advanced VM Management") + "\n" + list.Render(actionList_.View()) +
         "\n" + help.Render("enter: select • esc: back to main menu • ctrl+c: quit");
}

}  // namespace tavro::cli
