#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// What to launch of one chosen simulator: its latest version, or one of its artifacts.
// Built anew for every simulator chosen.
class SimLaunchOptionsModel {
 public:
  SimLaunchOptionsModel(std::shared_ptr<const sdk::TavroClient> client,
                        std::optional<sdk::SimulatorListItem> simulator);

  tui::Cmd Init() { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const tui::List& List() const { return list_; }
  const std::optional<sdk::SimulatorListItem>& Simulator() const { return simulator_; }

 private:
  std::string TopView() const;
  std::string HelpView() const;

  std::shared_ptr<const sdk::TavroClient> client_;
  std::optional<sdk::SimulatorListItem> simulator_;
  tui::List list_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
};

SimLaunchOptionsModel NewSimLaunchOptionsModel(std::shared_ptr<const sdk::TavroClient> client,
                                               std::optional<sdk::SimulatorListItem> simulator);

}  // namespace tavro::cli
