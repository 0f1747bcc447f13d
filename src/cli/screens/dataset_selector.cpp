/*
 * Builds and drives the dataset picker for a snapshot. The list starts empty; a background task
 * reads tavro-config.yml from the project directory and answers with a refreshDatasetsMsg tagged
 * with this selector's origin. Fill turns that answer into one item per dataset plus a trailing
 * refresh option, or into an error. Update sends window sizes to FitList, takes esc, ctrl+c and
 * enter before the list does, and passes everything else to the list widget. View stacks the
 * header, then the error, the loading text or the list, and then the key hints in a frame fitted
 * to the window height.
 */
#include "cli/screens/dataset_selector.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/next_steps.hpp"
#include "tui/style/frame.hpp"

namespace tavro::cli {

namespace {

// The tallest the list gets; FitList only shrinks it to the room the window leaves.
constexpr int kDatasetListHeight = 20;

// "2CPU/4096MB • Listeners: db, web"
std::string DatasetDescription(const sdk::SimConfigDataset& dataset) {
  std::string text = fmt::format("{}CPU/{}MB", dataset.Compute.Cpus, dataset.Compute.Memory);
  // Listeners is optional; when it is missing or empty only the compute part is shown, e.g.
  // "2CPU/4096MB".
  if (dataset.Listeners && !dataset.Listeners->empty()) {
    std::vector<std::string> names;
    for (const auto& [name, listener] : *dataset.Listeners) names.push_back(name);
    text += " • Listeners: " + fmt::format("{}", fmt::join(names, ", "));
  }
  return text;
}

// Shared by the help line and the loading text.
tui::Style HelpStyle() { return tui::Style().Foreground(kFormHintColor).MarginTop(1).MarginLeft(2); }

}  // namespace

DatasetSelectorModel::DatasetSelectorModel(std::string service, snapshotParams params)
    : service_(std::move(service)), snapshotParams_(std::move(params)) {
  // The width stays 80 until the first WindowSizeMsg. Filtering is on, so "/" narrows the
  // datasets; the status bar and the list's own help are hidden because HelpView draws the keys.
  list_ = tui::List({}, tui::NewDefaultDelegate(), 80, kDatasetListHeight);
  list_.SetTitle(fmt::format("Select Dataset to Snapshot as ({})", service_));
  list_.SetShowStatusBar(false);
  list_.SetFilteringEnabled(true);
  list_.SetShowHelp(false);
}

DatasetSelectorModel NewDatasetSelectorModel(std::string service, snapshotParams params) {
  return DatasetSelectorModel(std::move(service), std::move(params));
}

tui::Cmd DatasetSelectorModel::loadDatasets() const {
  // Captures the origin and directory by value rather than this; the origin tags the answer so
  // that Update can ignore answers meant for another selector.
  return tui::Task([origin = origin_, projectDir = snapshotParams_.projectDir]() -> tui::Msg {
    auto config = LoadTavroConfig(projectDir);
    // A failed read carries the error and no config; Fill shows it in place of the list.
    if (!config) return refreshDatasetsMsg{std::nullopt, config.error(), origin};
    return refreshDatasetsMsg{std::move(*config), std::nullopt, origin};
  });
}

void DatasetSelectorModel::Fill(const refreshDatasetsMsg& loaded) {
  // Everything but the size starts over, as a selector made afresh would.
  loading_ = false;
  // Cleared so that a successful refresh after a failure shows the list again.
  err_.clear();
  errStep_.clear();
  std::vector<tui::ItemPtr> items;
  // A missing config without an error also counts as a failure, with "no configuration" as its
  // text.
  if (loaded.err || !loaded.config) {
    err_ = fmt::format("Failed to load tavro-config.yml: {}", loaded.err ? loaded.err->Message() : "no configuration");
    errStep_ = ConfigFileStep(loaded.err.value_or(base::Error("no configuration")));
  } else {
    for (const auto& [name, dataset] : loaded.config->Datasets) {
      items.push_back(std::make_shared<datasetOption>(name, DatasetDescription(dataset), dataset));
    }
    // Added only on success, so after an error the list is empty and enter finds no item.
    items.push_back(std::make_shared<refreshOption>(kRefreshDatasetsTitle,
                                                    "Reload tavro-config.yml to see updated datasets"));
  }
  // The old filter is cleared first so it cannot hide the new items, and the cursor returns to the
  // top.
  list_.ResetFilter();
  list_.SetItems(std::move(items));
  list_.Select(0);
  FitList();
}

void DatasetSelectorModel::FitList() {
  // BodyRoom gives the rows between the top and the help line; when that is not positive (for
  // example while the height is still 0) the list keeps its full 20 rows.
  const int room = tui::BodyRoom(height_, TopView(), HelpView());
  FitMenu(list_, TextWidth(width_), room > 0 ? std::min(kDatasetListHeight, room) : kDatasetListHeight);
}

tui::Cmd DatasetSelectorModel::Update(const tui::Msg& msg) {
  if (const auto* loaded = msg.As<refreshDatasetsMsg>()) {
    // Answers from another selector's task are dropped.
    if (loaded->origin == origin_) Fill(*loaded);
    return {};
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    FitList();
    return {};
  }
  // Pasted text never acts as a command; it goes to the list as typed input.
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    // Taken before the list: esc leaves even while a filter is typed, and enter picks
    // the highlighted match without applying the filter first.
    if (key->text == "esc") return tui::Emit(NavigateMsg{ViewVMInfo});
    if (key->text == "ctrl+c") return tui::Quit();
    if (key->text == "enter") {
      const auto item = list_.SelectedItem();
      if (!item) return {};
      // loading_ is not set again, so the current list stays on screen until Fill replaces it.
      if (std::dynamic_pointer_cast<const refreshOption>(item)) return loadDatasets();
      const auto option = std::dynamic_pointer_cast<const datasetOption>(item);
      if (!option) return {};
      // The dataset's name, its settings and the params this selector was built with go to the
      // root.
      return tui::Emit(datasetSelectedMsg{option->name, option->dataset, snapshotParams_});
    }
  }
  return list_.Update(msg);
}

std::string DatasetSelectorModel::TopView() const {
  const auto title = tui::Style().Bold().Foreground(vmInfoIndigo).Padding(0, 1, 0, 2);
  return RenderHeader(width_) + "\n" + title.Render("Select Dataset for Snapshot") + "\n";
}

std::string DatasetSelectorModel::HelpView() const {
  // With no list to move through, only "esc" is offered.
  if (!err_.empty() || loading_) return HelpLine({"esc: back"}, width_, HelpStyle());
  return HelpLine({"↑/↓: navigate", "enter: select", "/: filter", "esc: back"}, width_, HelpStyle());
}

std::string DatasetSelectorModel::View() const {
  std::string body;
  if (!err_.empty()) {
    body = ErrorView("⚠ " + err_, errStep_, width_, tui::Style().Foreground(kFormErrorColor).MarginLeft(2).MarginTop(1));
  } else if (loading_) {
    body = HelpStyle().Render("Loading tavro-config.yml...");
  } else {
    body = list_.View();
  }
  return tui::FitFrame({.top = TopView(), .body = body, .bottom = HelpView()}, height_);
}

}  // namespace tavro::cli
