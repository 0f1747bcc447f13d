/*
 * Implements the launch menu: three fixed options. The second is disabled, with a description
 * saying why, when tavro-config.yml is missing at the time the menu is built. Enter on an enabled
 * option emits a navigation message chosen by the option's title; all other messages, arrows
 * included, go to the list.
 */
#include "cli/screens/launch_menu.hpp"

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "cli/project/tavro_config.hpp"
#include "tui/style/frame.hpp"

namespace tavro::cli {

namespace {
// The list's height when built; after a resize it is at most kResizedHeight, or less when the
// window lacks room.
constexpr int kBuiltHeight = 15;
constexpr int kResizedHeight = 12;
}  // namespace

bool ConfigExists() { return base::Exists(kTavroConfigFile); }

LaunchModel::LaunchModel(std::shared_ptr<const sdk::TavroClient> client) : client_(std::move(client)) {
  // Checked only here, so a file created later does not enable the option until a new menu is
  // built.
  const bool has_config = ConfigExists();
  optionsList_ = tui::List(
      {
          std::make_shared<launchOption>("Launch Blank VM", "Configure and launch a fresh virtual machine", false),
          std::make_shared<launchOption>("Launch from Tavro Config",
                                         has_config ? "Launch from tavro-config.yml in current directory"
                                                    : "Please create config first or start with a blank VM",
                                         !has_config),
          std::make_shared<launchOption>("Resume From Existing Artifact", "Launch an existing environment by name",
                                         false),
      },
      tui::NewDefaultDelegate(), 80, kBuiltHeight);
  optionsList_.SetTitle("Launch Options");
  optionsList_.SetShowStatusBar(false);
  optionsList_.SetFilteringEnabled(false);
  optionsList_.SetShowHelp(false);
}

LaunchModel NewLaunchModel(std::shared_ptr<const sdk::TavroClient> client) { return LaunchModel(std::move(client)); }

tui::Cmd LaunchModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    // The room left after the header and the help line; a value that is not positive (height still
    // 0) keeps the full 12 rows.
    const int room = tui::BodyRoom(height_, RenderHeader(width_), HelpView());
    FitMenu(optionsList_, TextWidth(width_), room > 0 ? std::min(kResizedHeight, room) : kResizedHeight);
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste && key->text == "enter") {
    const auto option = optionsList_.SelectedAs<launchOption>();
    // Enter on a disabled option does nothing.
    if (!option || option->disabled) return {};
    // Dispatch depends on the titles matching the strings in the constructor exactly; any other
    // title falls through and returns nothing.
    if (option->title == "Launch Blank VM") return tui::Emit(NavigateMsg{ViewVMConfig});
    if (option->title == "Launch from Tavro Config") return tui::Emit(NavigateMsg{ViewTavroConfig});
    if (option->title == "Resume From Existing Artifact") return tui::Emit(NavigateMsg{ViewSimSelector});
    return {};
  }
  // Everything other than enter goes to the list, which moves the cursor.
  return optionsList_.Update(msg);
}

std::string LaunchModel::HelpView() const {
  return HelpLine({"Enter: Select", "Esc: Back to Main Menu"}, width_,
                  tui::Style().Foreground(kHintColor).MarginLeft(2).MarginTop(1));
}

std::string LaunchModel::View() const {
  return tui::FitFrame({.top = RenderHeader(width_), .body = optionsList_.View(), .bottom = HelpView()}, height_);
}

}  // namespace tavro::cli
