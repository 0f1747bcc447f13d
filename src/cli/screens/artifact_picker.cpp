/*
 * Shows a simulator's stored versions in a table, narrows the rows by a typed filter and turns
 * Enter into a launch request. Init starts loadVersions in the background; its versionsLoadedMsg
 * is taken only when its origin matches this model's, and then clears loading_ and either keeps
 * the error or stores the versions and rebuilds the rows. With the filter focused, every key but
 * Enter goes to the text input and the rows are rebuilt after it. Window-size messages reshape
 * columns and table height through FitTable, and View draws the loading, error or table state
 * inside the window's height.
 */
#include "cli/screens/artifact_picker.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/utils/next_steps.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/width.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {
namespace {

// Also the tallest FitTable ever makes the table.
constexpr int kTableHeight = 10;
// The columns' widths when the window has room for them, and the narrowest they become.
const std::vector<tui::Column> kColumns = {{"Artifact ID", 20}, {"Version", 12}, {"Dataset", 20}, {"Created At", 22}};
// FitTable stops shrinking once the widest column is down to this, whatever overflow is still
// left.
constexpr int kMinColumn = 6;
// Each cell's padding, one column on either side.
constexpr int kCellFrame = 2;
// Rows of the body besides the table: its title and the blank under it, the filter and
// its blank, the selected row shown whole and its blank.
constexpr int kRowsBesideTable = 6;
constexpr int kFilterLimit = 100;
constexpr int kFilterWidth = 50;

// Header cells lose their bold and get a hint-coloured border; the selected row takes the
// palette's selected colours, also not bold.
tui::TableStyles ArtifactTableStyles() {
  tui::TableStyles s = tui::DefaultTableStyles();
  s.header = s.header.Bold(false).BorderForeground(kFormHintColor);
  s.selected = tui::Style().Foreground(kSelectedRowForeground).Background(kSelectedRowBackground).Bold(false);
  return s;
}

// `filter` must already be trimmed and case-folded, as updateTableRows makes it; each raw text is
// folded here, so letter case is ignored on both sides.
bool Matches(const sdk::SimulatorVersion& a, const std::string& filter) {
  for (const std::string* text : {&a.ArtifactID, &a.Version, &a.Dataset, &a.CreatedAt}) {
    if (base::CaseFold(*text).find(filter) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ArtifactIDModel::ArtifactIDModel(std::shared_ptr<const sdk::TavroClient> client,
                                 std::optional<sdk::SimulatorListItem> simulator)
    : client_(std::move(client)), simulator_(std::move(simulator)), origin_(NewOrigin()) {
  table_.SetColumns(kColumns);
  table_.SetStyles(ArtifactTableStyles());
  table_.SetHeight(kTableHeight);
  table_.Focus();
  filterInput_.SetPlaceholder("Type to filter...");
  filterInput_.SetCharLimit(kFilterLimit);
  filterInput_.SetWidth(kFilterWidth);
}

ArtifactIDModel NewArtifactIDModel(std::shared_ptr<const sdk::TavroClient> client,
                                   std::optional<sdk::SimulatorListItem> simulator) {
  return ArtifactIDModel(std::move(client), std::move(simulator));
}

// The task holds its own reference to the client, so the client stays alive until the request
// ends; the origin rides along so a reply meant for another visit can be told apart.
tui::Cmd loadVersions(std::shared_ptr<const sdk::TavroClient> client, std::string simulatorName, Origin origin) {
  return tui::Task([client = std::move(client), name = std::move(simulatorName), origin]() -> tui::Msg {
    auto versions = client->Simulator.GetVersions({}, name);
    if (!versions) return versionsLoadedMsg{{}, versions.error(), origin};
    return versionsLoadedMsg{std::move(*versions), std::nullopt, origin};
  });
}

tui::Cmd ArtifactIDModel::Init() const {
  // Without a simulator no command runs, so loading_ stays true and View keeps showing the loading
  // line.
  if (!simulator_) return {};
  return loadVersions(client_, simulator_->Name, origin_);
}

void ArtifactIDModel::updateTableRows() {
  // An empty filter, or one of only spaces, lets every artifact through.
  const std::string filter = base::CaseFold(base::TrimView(filterInput_.Value()));
  std::vector<tui::Row> rows;
  for (const auto& a : allArtifacts_) {
    // The cells are the platform's text; an artifact ID that needed replacing was never a
    // real one, so launching from the shown row loses nothing.
    if (filter.empty() || Matches(a, filter)) {
      rows.push_back({base::TerminalSafe(a.ArtifactID), base::TerminalSafe(a.Version), base::TerminalSafe(a.Dataset),
                      base::TerminalSafe(a.CreatedAt)});
    }
  }
  // Called after each load and after each key typed into the filter.
  table_.SetRows(std::move(rows));
}

void ArtifactIDModel::FitTable() {
  std::vector<tui::Column> columns = kColumns;
  // over is how far the full-width columns, each with its two padding columns, go past the text
  // width. Example: text width 70 against 74 + 8 gives 12; widths 20,12,20,22 lose one at a time
  // from the first widest, ending at 16,12,17,17, which with padding fill exactly 70.
  int over = -TextWidth(width_);
  for (const auto& c : columns) over += c.width + kCellFrame;
  // The widest column gives a column at a time, down to the narrowest width.
  for (; over > 0; --over) {
    auto widest = std::max_element(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
    if (widest->width <= kMinColumn) break;
    --widest->width;
  }
  table_.SetColumns(std::move(columns));
  const int room = tui::BodyRoom(height_, TopView(), HelpView());
  // Example: a body room of 12 leaves 6 table rows after the 6 other body rows; the result stays
  // between 3 and 10, and is 10 while the room is unknown.
  table_.SetHeight(room > 0 ? std::clamp(room - kRowsBesideTable, 3, kTableHeight) : kTableHeight);
}

tui::Cmd ArtifactIDModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    FitTable();
    return {};
  }
  if (const auto* loaded = msg.As<versionsLoadedMsg>()) {
    // A reply stamped with another origin is dropped without touching loading_ or the rows.
    if (loaded->origin != origin_) return {};
    loading_ = false;
    if (loaded->err) {
      err_ = loaded->err;
      return {};
    }
    allArtifacts_ = loaded->versions;
    updateTableRows();
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>()) return UpdateKey(*key, msg);
  // The filter's cursor blinks by its own messages.
  if (msg.Is<tui::CursorBlinkMsg>() || msg.Is<tui::InitialBlinkMsg>()) return filterInput_.Update(msg);
  return table_.Update(msg);
}

tui::Cmd ArtifactIDModel::UpdateKey(const tui::KeyMsg& key, const tui::Msg& msg) {
  // Every key is dropped here while the versions load.
  if (loading_) return {};
  // Pasted text is blanked, so it never matches a command name; the full message still reaches the
  // filter or the table.
  const std::string_view text = key.paste ? std::string_view() : std::string_view(key.text);
  if (filtering_) {
    if (text == "enter") {
      // The filter's text is kept, so the rows stay narrowed after leaving filter mode.
      filtering_ = false;
      filterInput_.Blur();
      return {};
    }
    // Everything else is typing, ctrl+c included.
    tui::Cmd cmd = filterInput_.Update(msg);
    updateTableRows();
    return cmd;
  }
  if (text == "/") {
    filtering_ = true;
    return filterInput_.Focus();
  }
  if (text == "enter") {
    const tui::Row* row = table_.SelectedRow();
    // Cells 0, 1 and 2 are the artifact ID, version and dataset as shown, already passed through
    // TerminalSafe.
    if (row == nullptr || row->size() < 3) return {};
    // From here on, View shows only the starting message.
    starting_ = true;
    err_.reset();
    return tui::Emit(launchEnvironmentMsg{simulator_, (*row)[0], (*row)[1], (*row)[2]});
  }
  if (text == "ctrl+c") return tui::Quit();
  return table_.Update(msg);
}

std::string ArtifactIDModel::TopView() const {
  std::string top = RenderHeader(width_) + "\n";
  if (simulator_) {
    // Two columns are taken off the width for the left margin the style adds.
    const auto rows = tui::WrapLines("Simulator: " + base::TerminalSafe(simulator_->Name), TextWidth(width_) - 2);
    top += tui::Style().Bold().Foreground(kAccentColor).MarginLeft(2).Render(fmt::format("{}", fmt::join(rows, "\n"))) + "\n";
  }
  return top;
}

std::string ArtifactIDModel::HelpView() const {
  std::vector<std::string> keys = {"Esc: Back"};
  if (filtering_) {
    // While filtering only the exit hint shows; while loading or after an error only "Esc: Back"
    // remains.
    keys = {"Enter/Esc: Exit filter"};
  } else if (!loading_ && !err_) {
    keys = {"↑/↓: Navigate", "/: Filter", "Enter: Select", "Esc: Back"};
  }
  return HelpLine(keys, width_, artifactHelpStyle.MarginLeft(1).MarginTop(1));
}

std::string ArtifactIDModel::View() const {
  // Once a launch is requested, View skips the frame fitting and shows only the header and this
  // line.
  if (starting_) return RenderHeader(width_) + "\n\n  Starting environment from artifact...\n";
  std::string body;
  if (loading_) {
    body = tui::Style().Foreground(kSecondaryColor).MarginLeft(2).Render("Loading versions...");
  } else if (err_) {
    body = ErrorView("Error: " + base::TerminalSafe(err_->Message()), StepFor(*err_, ReloadStep()), width_,
                     tui::Style().Foreground(kErrorColor).MarginLeft(2));
  } else {
    body = " Select an Artifact:\n\n";
    // The filter line shows only while filtering, though its text keeps narrowing the rows
    // afterwards.
    if (filtering_) body += " Filter: " + filterInput_.View() + "\n\n";
    body += table_.View();
    // A cell too long for its column ends in "…": the selected row is shown whole under
    // the table, as its values are what a user copies.
    if (const tui::Row* row = table_.SelectedRow()) {
      bool cut = false;
      for (std::size_t i = 0; i < row->size() && i < table_.Columns().size(); ++i) {
        // Each cell is measured in display columns against its column's width as FitTable set it;
        // cells past the last column are not checked.
        cut = cut || tui::DisplayWidth((*row)[i]) > table_.Columns()[i].width;
      }
      if (cut) {
        // Wrapped rows after the first are indented by three spaces.
        const auto rows = tui::WrapLines(fmt::format("Selected: {}", fmt::join(*row, " · ")), TextWidth(width_), " ", "   ");
        body += "\n\n" + artifactHelpStyle.Render(fmt::format("{}", fmt::join(rows, "\n")));
      }
    }
  }
  return tui::FitFrame({.top = TopView(), .body = body, .bottom = HelpView()}, height_);
}

}  // namespace tavro::cli
