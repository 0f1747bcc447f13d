/*
 * Offers two launch choices for the chosen simulator. Enter on "Launch Latest" emits
 * launchEnvironmentMsg with only the simulator set. Enter on "By Artifact ID" emits
 * navigateToArtifactIDMsg for the same simulator. q or esc go back to the simulator selector, and
 * every other message goes to the list. Each window size change refits the list to the room
 * between the top and the help line. The top is the header, plus the simulator's name when one is
 * set.
 */
#include "cli/screens/sim_launch_options.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {

namespace {
constexpr int kOptionsListHeight = 10;
}  // namespace

SimLaunchOptionsModel::SimLaunchOptionsModel(std::shared_ptr<const sdk::TavroClient> client,
                                             std::optional<sdk::SimulatorListItem> simulator)
    : client_(std::move(client)), simulator_(std::move(simulator)) {
  list_ = tui::List(
      {
          std::make_shared<simLaunchOption>("Launch Latest", "Launch the latest version of this simulator"),
          std::make_shared<simLaunchOption>("By Artifact ID", "Select a specific version by artifact ID"),
      },
      tui::NewDefaultDelegate(), 80, kOptionsListHeight);
  list_.SetTitle("Launch Options");
  list_.SetShowStatusBar(false);
  list_.SetFilteringEnabled(false);
  list_.SetShowHelp(false);
}

SimLaunchOptionsModel NewSimLaunchOptionsModel(std::shared_ptr<const sdk::TavroClient> client,
                                               std::optional<sdk::SimulatorListItem> simulator) {
  return SimLaunchOptionsModel(std::move(client), std::move(simulator));
}

tui::Cmd SimLaunchOptionsModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    const int room = tui::BodyRoom(height_, TopView(), HelpView());
    // The list never grows past ten rows. Room 6 gives 6 rows and room 25 gives 10. Room that is
    // not positive, while the height is unknown, also gives 10.
    FitMenu(list_, TextWidth(width_), room > 0 ? std::min(kOptionsListHeight, room) : kOptionsListHeight);
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    if (key->text == "q" || key->text == "esc") return tui::Emit(NavigateMsg{ViewSimSelector});
    if (key->text == "enter") {
      const auto item = list_.SelectedItem();
      if (!item) return {};
      // The choice is matched by its title, so these strings must stay equal to the titles given
      // in the constructor.
      if (item->Title() == "Launch Latest") {
        return tui::Emit(launchEnvironmentMsg{simulator_, std::nullopt, std::nullopt, std::nullopt});
      }
      if (item->Title() == "By Artifact ID") return tui::Emit(navigateToArtifactIDMsg{simulator_});
      return {};
    }
  }
  return list_.Update(msg);
}

std::string SimLaunchOptionsModel::TopView() const {
  std::string top = RenderHeader(width_);
  if (simulator_) {
    const auto title = tui::Style().Bold().Foreground(kAccentColor).MarginLeft(2).MarginBottom(1);
    const auto rows = tui::WrapLines("Simulator: " + base::TerminalSafe(simulator_->Name), TextWidth(width_) - 2);
    // The name is wrapped to the text width less the two-column margin; the bottom margin keeps
    // one blank row above the list.
    top += "\n" + title.Render(fmt::format("{}", fmt::join(rows, "\n"))) + "\n";
  }
  return top;
}

std::string SimLaunchOptionsModel::HelpView() const {
  // The hint style's top margin puts a blank row between the list and the keys.
  return HelpLine({"Enter: Select", "Esc/q: Back"}, width_, tui::Style().Foreground(kHintColor).MarginLeft(2).MarginTop(1));
}

std::string SimLaunchOptionsModel::View() const {
  return tui::FitFrame({.top = TopView(), .body = list_.View(), .bottom = HelpView()}, height_);
}

}  // namespace tavro::cli
