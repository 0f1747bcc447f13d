#pragma once

#include <string>

#include "cli/app/view_state.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace tavro::cli {

// Holds the place of a screen that this build does not have yet, so that every view
// leads somewhere: the header and one line saying so. "q" or "esc" go back to `back`
// (where the real screen goes back to, when the root does not take those keys first),
// "ctrl+c" ends the program. It has the three operations of a screen, so the root
// treats it like one and the real screen can take its slot without other changes.
class PendingScreen {
 public:
  PendingScreen(std::string name, ViewState back) : name_(std::move(name)), back_(back) {}

  tui::Cmd Init() { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  ViewState back_;
};

// The placeholder of `view`, named after the screen it stands for.
PendingScreen PendingScreenFor(ViewState view);

}  // namespace tavro::cli
