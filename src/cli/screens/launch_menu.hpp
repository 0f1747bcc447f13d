#pragma once

#include <memory>
#include <string>

#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// How to launch a VM: blank, from tavro-config.yml, or from an existing artifact.
// Whether the project file is there is decided once, when the menu is built.
class LaunchModel {
 public:
  explicit LaunchModel(std::shared_ptr<const sdk::TavroClient> client);

  tui::Cmd Init() { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const tui::List& OptionsList() const { return optionsList_; }

 private:
  std::string HelpView() const;

  std::shared_ptr<const sdk::TavroClient> client_;
  tui::List optionsList_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
};

LaunchModel NewLaunchModel(std::shared_ptr<const sdk::TavroClient> client);

// Whether tavro-config.yml exists in the working directory.
bool ConfigExists();

}  // namespace tavro::cli
