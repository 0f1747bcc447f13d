/*
 * Stands in for a screen this build lacks. Update turns q or esc into NavigateMsg back to the view
 * chosen by PendingScreenFor, and ctrl+c into Quit. View draws the header and one line naming the
 * screen.
 */
#include "cli/screens/pending_screen.hpp"

#include <fmt/format.h>

#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"

namespace tavro::cli {

// The two forms reached from the VM screen go back to it. Every other view is named by
// ViewStateName and goes back to the main menu.
PendingScreen PendingScreenFor(ViewState view) {
  switch (view) {
    case ViewProxytunnelPort: return PendingScreen("The tunnel port form", ViewVMInfo);
    case ViewFlowEntry: return PendingScreen("The flow form", ViewVMInfo);
    default: return PendingScreen(ViewStateName(view), ViewMainMenu);
  }
}

tui::Cmd PendingScreen::Update(const tui::Msg& msg) {
  const auto* key = msg.As<tui::KeyMsg>();
  // Pasted text is ignored, so a paste that reads "q" does not leave the screen.
  if (!key || key->paste) return {};
  if (key->text == "q" || key->text == "esc") return tui::Emit(NavigateMsg{back_});
  if (key->text == "ctrl+c") return tui::Quit();
  return {};
}

std::string PendingScreen::View() const {
  const auto line = tui::Style().Foreground(kSecondaryColor).MarginLeft(2);
  return RenderHeader() + "\n" + line.Render(fmt::format("{} is not available in this build yet. Esc/q: Back", name_)) +
         "\n";
}

}  // namespace tavro::cli
