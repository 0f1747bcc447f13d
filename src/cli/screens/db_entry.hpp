#pragma once

#include <array>
#include <string>

#include "base/result.hpp"
#include "cli/app/origin.hpp"
#include "cli/utils/db_config.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::cli {

// The texts of the five fields, as typed.
struct DBEntryFields {
  std::string dbType;
  std::string user;
  std::string password;
  std::string port;
  std::string databases;
};

// Checks the fields in order and stops at the first fault, whose text is the error:
// the type (trimmed, any letter case) must be "postgresql" or "mysql", the user not
// blank, the port a number from 1 to 65535, and the comma-separated names hold at
// least one that is not blank. The password is taken exactly as typed.
base::Result<DBConfig> ParseDBEntry(const DBEntryFields& fields);

// The form that asks for a service's database settings when none can be found for a
// snapshot. A valid entry is saved as the service's custom entry (by a command, never in
// Update) and handed to the root, which takes the snapshot with it; "esc" goes back to
// the VM screen without a snapshot.
class DBEntryModel {
 public:
  static constexpr int kFieldCount = 5;

  explicit DBEntryModel(std::string service);

  // The first field's cursor starts blinking.
  tui::Cmd Init() { return tui::Blink(); }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  const std::string& Service() const { return service_; }
  int FocusIndex() const { return focusIndex_; }
  const tui::TextInput& Input(int i) const { return inputs_.at(static_cast<std::size_t>(i)); }
  const std::string& Err() const { return err_; }
  int Width() const { return width_; }
  // A valid entry is being saved; further submits wait for the answer.
  bool Saving() const { return saving_; }
  Origin GetOrigin() const { return origin_; }

 private:
  tui::Cmd MoveFocus(int delta);
  tui::Cmd Submit();
  tui::Cmd ToInputs(const tui::Msg& msg);

  std::string service_;
  std::array<tui::TextInput, kFieldCount> inputs_;
  int focusIndex_ = 0;
  int width_ = 0;
  int height_ = 0;  // 0 until the window's size is known
  std::string err_;
  bool saving_ = false;
  Origin origin_ = NewOrigin();
};

DBEntryModel NewDBEntryModel(std::string service);

}  // namespace tavro::cli
