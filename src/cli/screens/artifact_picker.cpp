#include "cli/screens/artifact_picker.hpp"

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"

namespace tavro::cli {
namespace {

constexpr int kTableHeight = 10;
constexpr int kFilterLimit = 100;
constexpr int kFilterWidth = 50;

tui::TableStyles ArtifactTableStyles() {
  tui::TableStyles s = tui::DefaultTableStyles();
  s.header = s.header.Bold(false).BorderForeground(kFormHintColor);
  s.selected = tui::Style().Foreground(kSelectedRowForeground).Background(kSelectedRowBackground).Bold(false);
  return s;
}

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
  table_.SetColumns({{"Artifact ID", 20}, {"Version", 12}, {"Dataset", 20}, {"Created At", 22}});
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

tui::Cmd loadVersions(std::shared_ptr<const sdk::TavroClient> client, std::string simulatorName, Origin origin) {
  return tui::Task([client = std::move(client), name = std::move(simulatorName), origin]() -> tui::Msg {
    auto versions = client->Simulator.GetVersions({}, name);
    if (!versions) return versionsLoadedMsg{{}, versions.error(), origin};
    return versionsLoadedMsg{std::move(*versions), std::nullopt, origin};
  });
}

tui::Cmd ArtifactIDModel::Init() const {
  if (!simulator_) return {};
  return loadVersions(client_, simulator_->Name, origin_);
}

void ArtifactIDModel::updateTableRows() {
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
  table_.SetRows(std::move(rows));
}

tui::Cmd ArtifactIDModel::Update(const tui::Msg& msg) {
  if (const auto* loaded = msg.As<versionsLoadedMsg>()) {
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
  if (loading_) return {};
  const std::string_view text = key.paste ? std::string_view() : std::string_view(key.text);
  if (filtering_) {
    if (text == "enter") {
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
    if (row == nullptr || row->size() < 3) return {};
    starting_ = true;
    err_.reset();
    return tui::Emit(launchEnvironmentMsg{simulator_, (*row)[0], (*row)[1], (*row)[2]});
  }
  if (text == "ctrl+c") return tui::Quit();
  return table_.Update(msg);
}

std::string ArtifactIDModel::View() const {
  std::string out = RenderHeader() + "\n";
  if (starting_) return out + "\n  Starting environment from artifact...\n";
  out += "\n";
  if (simulator_) {
    out += tui::Style().Bold().Foreground(kAccentColor).MarginLeft(2).Render("Simulator: " + base::TerminalSafe(simulator_->Name)) + "\n\n";
  }
  if (loading_) return out + tui::Style().Foreground(kSecondaryColor).MarginLeft(2).Render("Loading versions...");
  if (err_) return out + tui::Style().Foreground(kErrorColor).MarginLeft(2).Render("Error: " + base::TerminalSafe(err_->Message()));
  out += " Select an Artifact:\n\n";
  if (filtering_) out += " Filter: " + filterInput_.View() + "\n\n";
  out += table_.View() + "\n\n";
  const char* help = filtering_ ? "Enter/Esc: Exit filter" : "↑/↓: Navigate • /: Filter • Enter: Select • Esc: Back";
  return out + " " + artifactHelpStyle.Render(help) + "\n";
}

}  // namespace tavro::cli
