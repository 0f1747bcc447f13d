#pragma once

// A form: one group of fields shown one under another, the focused one marked. Fields
// are text inputs (key, title, description, placeholder, initial value, validation) and
// confirms (yes/no with labels, or a single affirmative button).
//
//   Form form({
//       FormField::Input("cpu").Title("CPU Count").Value("1").Validate(CheckCpu),
//       FormField::Confirm("save").Title("Save?").Affirmative("Yes").Negative("No"),
//       FormField::Confirm("submit").Title("Create VM").Affirmative("Create!").Negative(""),
//   });
//   form.SetWidth(50);
//   ...
//   if (form.State() == FormState::kCompleted) use(form.GetString("cpu"), form.GetBool("save"));
//
// Keys: enter and tab go on (after the focused field validates), shift+tab goes back;
// on a yes/no confirm left/right/h/l switch and y/n choose; enter on the last field
// validates every field and completes the form. A validation error is shown under its
// field and blocks progress until fixed. ctrl+c aborts the form (and by default quits).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/style/style.hpp"
#include "tui/widgets/help.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::tui {

// Returns an error text for a value, or "" when the value is fine.
using Validator = std::function<std::string(std::string_view value)>;

class FormField {
 public:
  enum class Kind { kInput, kConfirm };

  static FormField Input(std::string key);
  static FormField Confirm(std::string key);

  FormField Title(std::string title) const;
  FormField Description(std::string description) const;
  // Input fields.
  FormField Placeholder(std::string placeholder) const;
  FormField Value(std::string value) const;
  FormField Validate(Validator validator) const;
  FormField CharLimit(int limit) const;
  // Shows every character as `mask`.
  FormField Password(std::string mask = "•") const;
  // Confirm fields: the button labels; an empty negative label leaves one button.
  FormField Affirmative(std::string label) const;
  FormField Negative(std::string label) const;
  // The initial choice (affirmative when true).
  FormField Selected(bool value) const;

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  const std::string& title() const { return title_; }
  const std::string& description() const { return description_; }
  const std::string& error() const { return error_; }
  // The text of an input; "Yes"/"No"-style label of a confirm's choice.
  std::string StringValue() const;
  // A confirm's choice; false for inputs.
  bool BoolValue() const { return kind_ == Kind::kConfirm && confirmed_; }

 private:
  friend class Form;
  FormField() = default;

  Kind kind_ = Kind::kInput;
  std::string key_;
  std::string title_;
  std::string description_;
  TextInput input_;
  Validator validator_;
  std::string affirmative_ = "Yes";
  std::string negative_ = "No";
  bool confirmed_ = false;
  std::string error_;
  // After a failed check the field is checked again on every edit until it is left.
  bool live_check_ = false;
};

enum class FormState { kNormal, kCompleted, kAborted };

struct FormFieldStyles {
  Style base;  // around the field: the stock theme draws a bar on the left
  Style title;
  Style description;
  Style error_message;
  Style prompt;  // "> " before an input's text
  Style text;
  Style placeholder;
  Style text_cursor;
  Style focused_button;
  Style blurred_button;
};

struct FormTheme {
  FormFieldStyles focused;
  FormFieldStyles blurred;
  Style help;

  // The stock colours; change single styles for a screen's own accent:
  //   theme.focused.title = theme.focused.title.Foreground("#FF06B7");
  static FormTheme Stock();
};

class Form {
 public:
  explicit Form(std::vector<FormField> fields = {});

  void SetWidth(int width);
  int Width() const { return width_; }
  void SetShowHelp(bool show) { show_help_ = show; }
  void SetShowErrors(bool show) { show_errors_ = show; }
  void SetTheme(FormTheme theme);
  const FormTheme& Theme() const { return theme_; }
  // Commands returned when the form completes (default none) and when ctrl+c aborts it
  // (default: quit the program).
  void SetSubmitCmd(Cmd cmd) { submit_cmd_ = std::move(cmd); }
  void SetCancelCmd(Cmd cmd) { cancel_cmd_ = std::move(cmd); }

  FormState State() const { return state_; }
  bool Completed() const { return state_ == FormState::kCompleted; }
  int FocusedIndex() const { return focused_; }
  const std::vector<FormField>& Fields() const { return fields_; }
  // The field under `key`, or null.
  const FormField* Field(std::string_view key) const;
  // Typed access by key ("" or false when there is no such field).
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  // The current error of the field under `key` ("" when none).
  std::string Error(std::string_view key) const;

  std::vector<KeyBinding> ShortHelp() const;
  // The rows of View() the focused field takes, its error included: first and last
  // (-1, -1 without fields). A window too short for the form keeps these in sight.
  std::pair<int, int> FocusedRows() const;

  // Starts the focused input's cursor blinking.
  Cmd Init();
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  bool ValidateField(std::size_t i);
  Cmd FocusField(std::size_t i);
  Cmd Next();
  Cmd Prev();
  void ApplyTheme();
  std::string RenderField(std::size_t i) const;

  std::vector<FormField> fields_;
  int focused_ = 0;
  int width_ = 0;
  bool show_help_ = true;
  bool show_errors_ = true;
  FormState state_ = FormState::kNormal;
  FormTheme theme_;
  Cmd submit_cmd_;
  Cmd cancel_cmd_ = Quit();
  Help help_;
};

}  // namespace tavro::tui
