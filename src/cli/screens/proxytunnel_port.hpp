#pragma once

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::cli {

// Asks for the VM port a new tunnel goes to. Enter with a port from 1 to 65535 emits
// openTunnelMsg for the VM `publicID`; esc goes back to the VM screen.
class ProxytunnelPortModel {
 public:
  explicit ProxytunnelPortModel(std::string publicID);

  tui::Cmd Init() { return tui::Blink(); }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const std::string& PublicID() const { return publicID_; }
  const std::string& Err() const { return err_; }
  int Width() const { return width_; }
  const tui::TextInput& Input() const { return textInput_; }

 private:
  std::string publicID_;
  tui::TextInput textInput_;
  int width_ = 0;
  int height_ = 0;  // 0 until the window's size is known
  std::string err_;
};

ProxytunnelPortModel NewProxytunnelPortModel(std::string publicID);

}  // namespace tavro::cli
