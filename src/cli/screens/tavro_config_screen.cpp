/*
 * Lists the datasets read from tavro-config.yml and hands the chosen one to the launch flow. Init
 * issues loadConfig stamped with this instance's origin; Update drops results stamped with another
 * origin, keeps the error or rebuilds datasetList_ from config_->Datasets, and refits the list on
 * window size messages. Keys reach the list only once a config is held and loading is over, and
 * Enter emits launchFromConfigMsg with the dataset's name, its config and the file's Service. View
 * draws one of four frames: the error box, the loading note, the list, or the note for a file
 * without datasets.
 */
#include "cli/screens/tavro_config_screen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "cli/app/load_config.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "cli/utils/next_steps.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/width.hpp"

namespace tavro::cli {
namespace {

// Default list size; kConfigListHeight is also the most rows FitList ever gives the list.
constexpr int kConfigListWidth = 80;
constexpr int kConfigListHeight = 12;

}  // namespace

// origin_ identifies this instance, so Update can tell its own configLoadedMsg from one meant for
// another.
TavroConfigModel::TavroConfigModel(std::shared_ptr<const sdk::TavroClient> client)
    : client_(std::move(client)), origin_(NewOrigin()) {}

TavroConfigModel NewTavroConfigModel(std::shared_ptr<const sdk::TavroClient> client) {
  return TavroConfigModel(std::move(client));
}

tui::Cmd TavroConfigModel::Init() const { return loadConfig(origin_); }

tui::Cmd TavroConfigModel::Update(const tui::Msg& msg) {
  if (const auto* loaded = msg.As<configLoadedMsg>()) {
    // A result for another instance must not overwrite this screen's state, so it is ignored.
    if (loaded->origin != origin_) return {};
    loading_ = false;
    // A result with neither an error nor a config still counts as a failure, with a generic
    // message, so err_ is always set on this path.
    if (loaded->err || !loaded->config) {
      err_ = loaded->err.value_or(base::Error("tavro-config.yml could not be read"));
      return {};
    }
    err_.reset();
    config_ = loaded->config;
    std::vector<tui::ItemPtr> items;
    // Items follow the iteration order of Datasets; an empty map gives an empty list, which View
    // replaces with the "No datasets" note.
    for (const auto& [name, dataset] : config_->Datasets) items.push_back(std::make_shared<datasetItem>(name, dataset));
    datasetList_ = tui::List(std::move(items), tui::NewDefaultDelegate(), kConfigListWidth, kConfigListHeight);
    datasetList_.SetTitle("Select Dataset");
    datasetList_.SetShowStatusBar(false);
    datasetList_.SetFilteringEnabled(false);
    datasetList_.SetShowHelp(false);
    // The new list starts at the fixed default size, so it is fitted at once to the last known
    // window.
    FitList();
    return {};
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    FitList();
    return {};
  }
  // Until a config is listed (still loading, or after an error) keys are dropped, so Enter never
  // reads an empty config_.
  if (!Listed()) return {};
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste && key->text == "enter") {
    const auto chosen = datasetList_.SelectedAs<datasetItem>();
    // An empty list has no selection, and Enter then does nothing.
    if (!chosen) return {};
    return tui::Emit(launchFromConfigMsg{chosen->name, chosen->config, config_->Service});
  }
  // Every other message, such as arrow keys, goes to the list, which may return its own command.
  return datasetList_.Update(msg);
}

void TavroConfigModel::FitList() {
  // When room is not positive the list keeps 12 rows; otherwise it gets the smaller of 12 and
  // room, so room 7 gives 7 rows.
  const int room = tui::BodyRoom(height_, RenderHeader(width_), HelpView());
  FitMenu(datasetList_, TextWidth(width_), room > 0 ? std::min(kConfigListHeight, room) : kConfigListHeight);
}

std::string TavroConfigModel::HelpView() const {
  const auto style = tui::Style().Foreground(kHintColor).MarginLeft(2).MarginTop(1);
  return HelpLine({"Enter: Launch", "Esc: Back"}, width_, style);
}

std::string TavroConfigModel::View() const {
  const std::string top = RenderHeader(width_);
  const auto note = tui::Style().Foreground(kSecondaryColor).Padding(2, 4);
  if (err_) {
    const auto box = tui::Style()
                         .Bold()
                         .Foreground(kErrorColor)
                         .Padding(2, 4)
                         .Width(std::max(1, width_ - 10))
                         .SetBorder(tui::RoundedBorder())
                         .BorderForeground(kErrorColor);
    const auto back = tui::Style().Foreground(kHintColor).Padding(1, 4);
    const std::string text = fmt::format("❌ Error:\n\n{}", base::TerminalSafe(err_->Message()));
    // What to do about it goes under the box, in the form every screen uses.
    const std::string step = StepView(ConfigFileStep(*err_), width_);
    const std::string bottom = back.Render("Press Esc to go back");
    std::string body = box.Render(text) + "\n" + step;
    // In a short window the box gives up its blank rows before the step is cut.
    if (tui::Height(body) > tui::BodyRoom(height_, top, bottom) && height_ > 0) {
      // Padding(0, 4) drops the two blank rows above and below the text, saving four rows.
      body = box.Padding(0, 4).Render(text) + "\n" + step;
    }
    return tui::FitFrame({.top = top, .body = body, .bottom = bottom}, height_);
  }
  if (loading_) return tui::FitFrame({.top = top, .body = note.Render("Loading tavro-config.yml...")}, height_);
  // A loaded file with no datasets falls through to the note below.
  if (config_ && !config_->Datasets.empty()) {
    return tui::FitFrame({.top = top, .body = datasetList_.View(), .bottom = HelpView()}, height_);
  }
  return tui::FitFrame({.top = top, .body = note.Render("No datasets found in tavro-config.yml")}, height_);
}

}  // namespace tavro::cli
