#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/origin.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// "Snapshot VM": the datasets of tavro-config.yml, one of which names the snapshot,
// and a last option that reads the file again. Built anew for every snapshot.
//
// The file is read by a command (Init, and the refresh option), never in Update; until
// the first read answers the list is empty and "enter" does nothing.
class DatasetSelectorModel {
 public:
  DatasetSelectorModel(std::string service, snapshotParams params);

  // Reads tavro-config.yml; the answer is a refreshDatasetsMsg of this selector.
  tui::Cmd Init() { return loadDatasets(); }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const tui::List& List() const { return list_; }
  int Width() const { return width_; }
  // Set when the project file could not be read.
  const std::string& Err() const { return err_; }
  bool Loading() const { return loading_; }
  const snapshotParams& Params() const { return snapshotParams_; }
  Origin GetOrigin() const { return origin_; }

 private:
  tui::Cmd loadDatasets() const;
  // The list for what the read found (the refresh option last).
  void Fill(const refreshDatasetsMsg& loaded);
  void FitList();
  std::string TopView() const;
  std::string HelpView() const;

  std::string service_;
  tui::List list_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
  std::string err_;
  std::string errStep_;  // what to do about err_
  bool loading_ = true;
  snapshotParams snapshotParams_;
  Origin origin_ = NewOrigin();
};

DatasetSelectorModel NewDatasetSelectorModel(std::string service, snapshotParams params);

// The title of the option that reads tavro-config.yml again.
inline constexpr const char* kRefreshDatasetsTitle = "🔄 Refresh Datasets";

}  // namespace tavro::cli
