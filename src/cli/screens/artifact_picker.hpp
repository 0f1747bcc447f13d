#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/app/origin.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/table.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::cli {

// The stored versions (artifacts) of one simulator in a table that a typed filter
// narrows; Enter launches the selected one. Built anew for every visit.
class ArtifactIDModel {
 public:
  ArtifactIDModel(std::shared_ptr<const sdk::TavroClient> client, std::optional<sdk::SimulatorListItem> simulator);

  // loadVersions for the simulator's name (nothing without a simulator).
  tui::Cmd Init() const;
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // The filter has the keyboard, so "q" is typed into it.
  bool Filtering() const { return filtering_; }

  Origin origin() const { return origin_; }
  const tui::Table& Table() const { return table_; }
  const tui::TextInput& FilterInput() const { return filterInput_; }
  bool Loading() const { return loading_; }
  bool Starting() const { return starting_; }

 private:
  tui::Cmd UpdateKey(const tui::KeyMsg& key, const tui::Msg& msg);
  // The rows: every artifact one of whose four texts holds the filter (trimmed, any
  // letter case), in the service's order.
  void updateTableRows();
  // Columns and rows of the table for the window.
  void FitTable();
  std::string TopView() const;
  std::string HelpView() const;

  std::shared_ptr<const sdk::TavroClient> client_;
  std::optional<sdk::SimulatorListItem> simulator_;
  tui::Table table_;
  tui::TextInput filterInput_;
  std::vector<sdk::SimulatorVersion> allArtifacts_;
  bool filtering_ = false;
  bool loading_ = true;
  std::optional<base::Error> err_;
  bool starting_ = false;
  Origin origin_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
};

ArtifactIDModel NewArtifactIDModel(std::shared_ptr<const sdk::TavroClient> client,
                                   std::optional<sdk::SimulatorListItem> simulator);

// Loads the versions of `simulatorName` in the background: versionsLoadedMsg stamped
// with `origin`.
tui::Cmd loadVersions(std::shared_ptr<const sdk::TavroClient> client, std::string simulatorName, Origin origin);

}  // namespace tavro::cli
