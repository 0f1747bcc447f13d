#pragma once

#include <array>
#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::cli {

// Asks what "Run Flow" needs: the target URL, the flows file and the flow's name. Emits
// flowConfigEnteredMsg with the trimmed values once they pass the checks; esc goes back
// to the VM screen. Built anew, with fresh defaults, each time the tool is chosen.
class FlowEntryModel {
 public:
  static constexpr int kURL = 0;
  static constexpr int kFlowPath = 1;
  static constexpr int kFlowName = 2;

  FlowEntryModel(const std::string& defaultURL, const std::string& defaultFlowPath);

  tui::Cmd Init() { return tui::Blink(); }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  int FocusIndex() const { return focusIndex_; }
  const std::string& Err() const { return err_; }
  int Width() const { return width_; }
  const tui::TextInput& Input(int i) const { return inputs_.at(i); }

 private:
  tui::Cmd MoveFocus(int delta);
  tui::Cmd Submit();

  std::array<tui::TextInput, 3> inputs_;
  int focusIndex_ = 0;
  int width_ = 100;
  int height_ = 0;  // 0 until the window's size is known
  std::string err_;
};

FlowEntryModel NewFlowEntryModel(const std::string& defaultURL, const std::string& defaultFlowPath);

}  // namespace tavro::cli
