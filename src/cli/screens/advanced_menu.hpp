#pragma once

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// Less common tools for the running VM. Choosing one hands its title to the root, which
// returns to the VM screen and runs it there. Built anew each time it is entered. Every
// entry shows in any window: titles only when the descriptions do not fit.
class AdvancedMenuModel {
 public:
  AdvancedMenuModel();

  tui::Cmd Init() { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const tui::List& ActionList() const { return actionList_; }

 private:
  std::string TopView() const;
  std::string HelpView() const;

  tui::List actionList_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
};

AdvancedMenuModel NewAdvancedMenuModel();

}  // namespace tavro::cli
