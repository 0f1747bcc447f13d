#pragma once

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// The first screen: "Launch Environment", "Configuration", "Quit", and "Running VMs (N)"
// after "Launch Environment" while ~/.tavro/vms records N VMs (the count arrives as
// vmRecordsLoadedMsg). Without an API key it shows only a warning with instructions, and
// any key ends the program.
class MainMenuModel {
 public:
  // `apiKeyMissing`: nothing but the warning can be reached.
  explicit MainMenuModel(bool apiKeyMissing);

  tui::Cmd Init() { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const tui::List& Choices() const { return choices_; }
  bool APIKeyMissing() const { return apiKeyMissing_; }
  int RunningVMs() const { return runningVMs_; }

 private:
  void SetRunningVMs(int count);
  // Lays the menu out for the window: descriptions, spacing and title as room allows.
  void Fit();

  tui::List choices_;
  bool apiKeyMissing_ = false;
  int runningVMs_ = 0;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
};

// The main menu, with the warning when TAVRO_API_KEY is empty. Built after the API client,
// so a key that the client loaded from `.env` counts.
MainMenuModel NewMainMenuModel();

}  // namespace tavro::cli
