/*
 * Implements the main menu, and a blocking notice when TAVRO_API_KEY is unset or empty. MenuItems
 * rebuilds the items whenever a vmRecordsLoadedMsg changes the count of running VMs, adding or
 * removing a "Running VMs (n)" entry, while SetRunningVMs keeps the cursor on the same item. Enter
 * acts on the selected title. When the key is missing, any key press quits, and the view shows
 * setup instructions in place of the list.
 */
#include "cli/screens/main_menu.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "sdk/settings.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {

namespace {

constexpr int kMainListHeight = 15;

// The warning and the instructions (the commands and the address are for copying:
// wrapped, never cut).
std::string MissingKeyView(int width) {
  const auto warning = tui::Style().Foreground(kErrorColor).Bold().MarginLeft(2).MarginTop(1).MarginBottom(1);
  const auto instructions = tui::Style().Foreground(kBodyColor).MarginLeft(2).MarginBottom(1);
  const std::string text =
      "Please set your API key before using the CLI:\n\n"
      "  export TAVRO_API_KEY=your-api-key-here\n\n"
      "Or create a .env file in your project directory with:\n\n"
      "  TAVRO_API_KEY=your-api-key-here\n\n"
      "You can view your API key at: " +
      sdk::settings::AccountSettingsURL();
  // Wrapped two columns narrower than the text width to match the instructions' left margin of 2.
  const auto rows = tui::WrapLines(text, TextWidth(width) - 2);
  return warning.Render("⚠  TAVRO_API_KEY is not set") + "\n" + instructions.Render(fmt::format("{}", fmt::join(rows, "\n")));
}

std::string ExitHint() {
  return tui::Style().Foreground(kSecondaryColor).MarginLeft(2).MarginTop(2).Render("Press any key to exit...");
}

constexpr const char* kRunningVMsTitle = "Running VMs";

// A count of 3 gives Launch Environment, "Running VMs (3)", Configuration and Quit; a count of 0
// gives the three items without the running entry.
std::vector<tui::ItemPtr> MenuItems(int runningVMs) {
  std::vector<tui::ItemPtr> items{
      std::make_shared<menuItem>("Launch Environment", "Start from an existing environment or a blank slate.")};
  if (runningVMs > 0) {
    items.push_back(std::make_shared<menuItem>(fmt::format("{} ({})", kRunningVMsTitle, runningVMs),
                                               "Resume or close the VMs tavro launched"));
  }
  items.push_back(std::make_shared<menuItem>("Configuration", "View API key and settings"));
  items.push_back(std::make_shared<menuItem>("Quit", "Exit the CLI"));
  return items;
}

}  // namespace

MainMenuModel::MainMenuModel(bool apiKeyMissing) : apiKeyMissing_(apiKeyMissing) {
  choices_ = tui::List(MenuItems(0), tui::NewDefaultDelegate(), 80, kMainListHeight);
  choices_.SetTitle("Main Menu");
  choices_.SetShowStatusBar(false);
  choices_.SetFilteringEnabled(false);
}

void MainMenuModel::SetRunningVMs(int count) {
  // An unchanged count leaves the list and the cursor alone.
  if (count == runningVMs_) return;
  // The cursor stays on the item it was on, whatever came or went above it.
  std::string selected;
  if (auto item = choices_.SelectedItem()) selected = item->Title();
  runningVMs_ = count;
  auto items = MenuItems(count);
  int keep = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string title = items[i]->Title();
    // The running entry's title changes with the count, so it is matched by prefix: with "Running
    // VMs (2)" selected and a new count of 5, the cursor stays at index 1. When that entry
    // disappears nothing matches, and keep stays 0.
    if (title == selected || (title.starts_with(kRunningVMsTitle) && selected.starts_with(kRunningVMsTitle))) {
      keep = static_cast<int>(i);
    }
  }
  choices_.SetItems(std::move(items));
  choices_.Select(keep);
  Fit();  // one entry more or less may need another layout
}

void MainMenuModel::Fit() {
  // This screen has no help line, so nothing is reserved at the bottom.
  const int room = tui::BodyRoom(height_, RenderHeader(width_), "");
  FitMenu(choices_, TextWidth(width_), room > 0 ? std::min(kMainListHeight, room) : kMainListHeight);
}

MainMenuModel NewMainMenuModel() {
  const char* key = std::getenv("TAVRO_API_KEY");
  // An empty value counts as missing. The variable is read only once, when the menu is built.
  return MainMenuModel(key == nullptr || *key == '\0');
}

tui::Cmd MainMenuModel::Update(const tui::Msg& msg) {
  if (const auto* m = msg.As<vmRecordsLoadedMsg>()) {
    // The count of loaded records decides whether the running entry shows.
    SetRunningVMs(static_cast<int>(m->list.records.size()));
    return {};
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    Fit();
    return {};
  }
  // Sizes are handled before this, so the notice still fits the window; after that, any key exits.
  if (apiKeyMissing_) {
    if (msg.Is<tui::KeyMsg>()) return tui::Quit();
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste && key->text == "enter") {
    const auto item = choices_.SelectedItem();
    if (!item) return {};
    const std::string title = item->Title();
    if (title == "Launch Environment") return tui::Emit(NavigateMsg{ViewLaunchEnvironment});
    // Matched by prefix because the title carries the count.
    if (title.starts_with(kRunningVMsTitle)) return tui::Emit(NavigateMsg{ViewRunningVMs});
    if (title == "Configuration") return tui::Emit(NavigateMsg{ViewConfig});
    if (title == "Quit") return tui::Quit();
    return {};
  }
  // Other keys go to the list, which moves the cursor.
  return choices_.Update(msg);
}

std::string MainMenuModel::View() const {
  if (apiKeyMissing_) {
    return tui::FitFrame({.top = RenderHeader(width_), .body = MissingKeyView(width_), .bottom = ExitHint()}, height_);
  }
  // Without the notice the frame has no bottom part.
  return tui::FitFrame({.top = RenderHeader(width_), .body = choices_.View()}, height_);
}

}  // namespace tavro::cli
