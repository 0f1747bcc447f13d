/*
 * Builds and runs a form of input and confirm fields. FormField setters each return a changed copy
 * built through With, so a field is put together as a chain of calls. Form owns the fields and
 * keeps one index focused. Update routes keys to Next, Prev, a confirm's choice or the focused
 * TextInput. ValidateField stores the error on the field and starts live checking. Next will not
 * move past a failing field, and on the last field it re-checks every field before setting
 * kCompleted. View and FocusedRows both render through RenderField, so the rows FocusedRows
 * reports match what View prints.
 */
#include "tui/widgets/form.hpp"

#include <algorithm>

#include "tui/style/join.hpp"
#include "tui/style/width.hpp"
#include "tui/with.hpp"

namespace tavro::tui {

FormField FormField::Input(std::string key) {
  FormField f;
  f.kind_ = Kind::kInput;
  f.key_ = std::move(key);
  return f;
}

FormField FormField::Confirm(std::string key) {
  FormField f;
  f.kind_ = Kind::kConfirm;
  f.key_ = std::move(key);
  return f;
}

// Every setter is const and changes only the copy it returns, so the field it was called on stays
// as it was.
FormField FormField::Title(std::string title) const { return With(*this, [&](FormField& f) { f.title_ = std::move(title); }); }
FormField FormField::Description(std::string description) const {
  return With(*this, [&](FormField& f) { f.description_ = std::move(description); });
}
FormField FormField::Placeholder(std::string placeholder) const {
  return With(*this, [&](FormField& f) { f.input_.SetPlaceholder(std::move(placeholder)); });
}
FormField FormField::Value(std::string value) const {
  return With(*this, [&](FormField& f) { f.input_.SetValue(value); });
}
FormField FormField::Validate(Validator validator) const {
  return With(*this, [&](FormField& f) { f.validator_ = std::move(validator); });
}
FormField FormField::CharLimit(int limit) const { return With(*this, [&](FormField& f) { f.input_.SetCharLimit(limit); }); }
FormField FormField::Password(std::string mask) const {
  return With(*this, [&](FormField& f) {
    f.input_.SetEchoMode(EchoMode::kPassword);
    f.input_.SetEchoCharacter(std::move(mask));
  });
}
FormField FormField::Affirmative(std::string label) const {
  return With(*this, [&](FormField& f) { f.affirmative_ = std::move(label); });
}
FormField FormField::Negative(std::string label) const {
  return With(*this, [&](FormField& f) { f.negative_ = std::move(label); });
}
FormField FormField::Selected(bool value) const { return With(*this, [&](FormField& f) { f.confirmed_ = value; }); }

// A confirm with an empty negative label always reports the affirmative label, whatever confirmed_
// holds, because it shows only that one button.
std::string FormField::StringValue() const {
  if (kind_ == Kind::kInput) return input_.Value();
  return confirmed_ || negative_.empty() ? affirmative_ : negative_;
}

FormTheme FormTheme::Stock() {
  const Color accent = AdaptiveColor{"#5B3FD9", "#9D8CFF"};
  const Color text = AdaptiveColor{"#1F1F1F", "#E4E4E4"};
  const Color dim = AdaptiveColor{"#8A8A8A", "#7A7A7A"};
  const Color faint = AdaptiveColor{"#B5B5B5", "#585858"};
  const Color error = AdaptiveColor{"#D7265E", "#FF5F87"};

  FormTheme t;
  FormFieldStyles& f = t.focused;
  f.base = Style().SetBorder(ThickBorder(), false, false, false, true).BorderForeground(accent).PaddingLeft(1);
  f.title = Style().Foreground(accent).Bold();
  f.description = Style().Foreground(dim);
  f.error_message = Style().Foreground(error);
  f.prompt = Style().Foreground(accent);
  f.text = Style().Foreground(text);
  f.placeholder = Style().Foreground(faint);
  f.text_cursor = Style().Foreground(accent);
  f.focused_button = Style().Foreground("#FFFDF5").Background(accent).Padding(0, 2).MarginRight(1);
  f.blurred_button = Style().Foreground(text).Background(AdaptiveColor{"#E0E0E0", "#3A3A3A"}).Padding(0, 2).MarginRight(1);

  FormFieldStyles& b = t.blurred;
  // The blurred styles start as a copy of the focused ones. error_message, placeholder and
  // text_cursor are never overridden below, so they look the same in both states.
  b = f;
  // Uses the same border side and left padding as the focused base, but with a hidden border in
  // place of the bar.
  b.base = Style().SetBorder(HiddenBorder(), false, false, false, true).PaddingLeft(1);
  b.title = Style().Foreground(dim);
  b.description = Style().Foreground(faint);
  b.prompt = Style().Foreground(faint);
  b.text = Style().Foreground(dim);
  b.focused_button = Style().Foreground(text).Background(AdaptiveColor{"#D0D0D0", "#4A4A4A"}).Padding(0, 2).MarginRight(1);
  b.blurred_button = Style().Foreground(dim).Padding(0, 2).MarginRight(1);

  t.help = Style().Foreground(dim).MarginTop(1);
  return t;
}

// Focusing the first field gives focused_ a valid index whenever there are fields. An empty form
// leaves focused_ at 0, which Init, Update and ShortHelp guard against.
Form::Form(std::vector<FormField> fields) : fields_(std::move(fields)), theme_(FormTheme::Stock()) {
  ApplyTheme();
  if (!fields_.empty()) (void)FocusField(0);
}

// A negative width clamps to 0, which means no width: ApplyTheme and RenderField then leave every
// width unset.
void Form::SetWidth(int width) {
  width_ = std::max(0, width);
  help_.SetWidth(width_);
  ApplyTheme();
}

void Form::SetTheme(FormTheme theme) {
  theme_ = std::move(theme);
  ApplyTheme();
}

void Form::ApplyTheme() {
  // Every input is sized from the focused frame, whichever style it is later drawn with. For
  // example, width 50 with a frame of 2 and the two-column prompt "> " gives each input 46
  // columns, and std::max keeps that at least 1 on a very narrow form.
  const int frame = theme_.focused.base.GetHorizontalFrameSize();
  for (auto& f : fields_) {
    if (f.kind_ != FormField::Kind::kInput) continue;
    f.input_.SetPrompt("> ");
    f.input_.SetCursorStyle(theme_.focused.text_cursor);
    f.input_.SetPlaceholderStyle(theme_.focused.placeholder);
    if (width_ > 0) f.input_.SetWidth(std::max(1, width_ - frame - DisplayWidth(f.input_.Prompt())));
  }
}

// This is a linear search; with duplicate keys, the first field wins.
const FormField* Form::Field(std::string_view key) const {
  for (const auto& f : fields_) {
    if (f.key_ == key) return &f;
  }
  return nullptr;
}

std::string Form::GetString(std::string_view key) const {
  const FormField* f = Field(key);
  return f == nullptr ? std::string() : f->StringValue();
}

bool Form::GetBool(std::string_view key) const {
  const FormField* f = Field(key);
  return f != nullptr && f->BoolValue();
}

std::string Form::Error(std::string_view key) const {
  const FormField* f = Field(key);
  return f == nullptr ? std::string() : f->error_;
}

// The old error is cleared first, so a confirm field, or an input without a validator, always
// passes. A failure turns on live_check_, and only Next turns it off again.
bool Form::ValidateField(std::size_t i) {
  FormField& f = fields_[i];
  f.error_.clear();
  if (f.kind_ == FormField::Kind::kInput && f.validator_) f.error_ = f.validator_(f.input_.Value());
  if (!f.error_.empty()) f.live_check_ = true;
  return f.error_.empty();
}

// Blurs every other input before focusing the chosen one, so at most one input holds focus. The
// index must lie within fields_.
Cmd Form::FocusField(std::size_t i) {
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (k != i && fields_[k].kind_ == FormField::Kind::kInput) fields_[k].input_.Blur();
  }
  focused_ = static_cast<int>(i);
  if (fields_[i].kind_ == FormField::Kind::kInput) return fields_[i].input_.Focus();
  return {};
}

Cmd Form::Next() {
  const auto i = static_cast<std::size_t>(focused_);
  // A failing field keeps focus and returns no command; its stored error is what RenderField shows
  // under it.
  if (!ValidateField(i)) return {};
  fields_[i].live_check_ = false;
  if (i + 1 < fields_.size()) return FocusField(i + 1);
  // The last field: every field must pass before the form is done.
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (!ValidateField(k)) return FocusField(k);
  }
  // Once completed, Update ignores every message, and all inputs lose focus.
  state_ = FormState::kCompleted;
  for (auto& f : fields_) {
    if (f.kind_ == FormField::Kind::kInput) f.input_.Blur();
  }
  return submit_cmd_;
}

// Going back does not validate, so a field can be left behind with a bad value; the final pass in
// Next catches it.
Cmd Form::Prev() {
  if (focused_ == 0) return {};
  return FocusField(static_cast<std::size_t>(focused_ - 1));
}

Cmd Form::Init() {
  if (fields_.empty()) return {};
  return Blink();
}

Cmd Form::Update(const Msg& msg) {
  // A completed or aborted form, or one with no fields, ignores every message.
  if (state_ != FormState::kNormal || fields_.empty()) return {};
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) {
    // Cursor blinks reach every input; each ignores the others' timers.
    std::vector<Cmd> cmds;
    for (auto& f : fields_) {
      if (f.kind_ == FormField::Kind::kInput) cmds.push_back(f.input_.Update(msg));
    }
    return Batch(std::move(cmds));
  }
  // Pasted text is never read as a command key, even when it spells "enter" or "ctrl+c"; it goes
  // to the focused field instead.
  if (!key->paste) {
    if (key->text == "ctrl+c") {
      state_ = FormState::kAborted;
      return cancel_cmd_;
    }
    if (key->text == "enter" || key->text == "tab") return Next();
    if (key->text == "shift+tab") return Prev();
  }
  FormField& f = fields_[static_cast<std::size_t>(focused_)];
  if (f.kind_ == FormField::Kind::kConfirm) {
    // A single-button confirm has no choice to change, and pasted text is dropped on any confirm.
    if (key->paste || f.negative_.empty()) return {};
    const std::string& k = key->text;
    if (k == "left" || k == "right" || k == "h" || k == "l") {
      f.confirmed_ = !f.confirmed_;
    } else if (k == "y" || k == "Y") {
      f.confirmed_ = true;
    } else if (k == "n" || k == "N") {
      f.confirmed_ = false;
    }
    return {};
  }
  // Comparing the value before and after the update keeps cursor moves and blink messages from
  // re-running the validator.
  const std::string before = f.input_.Value();
  Cmd cmd = f.input_.Update(msg);
  // Once a field has failed its check, the check follows the typing, so the message
  // goes as soon as the value is right (and comes back if it goes wrong again).
  if (f.live_check_ && f.input_.Value() != before) ValidateField(static_cast<std::size_t>(focused_));
  return cmd;
}

std::vector<KeyBinding> Form::ShortHelp() const {
  std::vector<KeyBinding> out;
  if (fields_.empty() || state_ != FormState::kNormal) return out;
  const FormField& f = fields_[static_cast<std::size_t>(focused_)];
  const bool last = static_cast<std::size_t>(focused_) + 1 == fields_.size();
  // The toggle hint appears only on a two-button confirm, "back" appears only past the first
  // field, and the enter hint reads "submit" on the last field.
  if (f.kind_ == FormField::Kind::kConfirm && !f.negative_.empty()) out.push_back(Bind({"left", "right"}, "←/→", "toggle"));
  if (focused_ > 0) out.push_back(Bind({"shift+tab"}, "shift+tab", "back"));
  out.push_back(Bind({"enter", "tab"}, "enter", last ? "submit" : "next"));
  return out;
}

std::string Form::RenderField(std::size_t i) const {
  const FormField& f = fields_[i];
  const bool focused = static_cast<int>(i) == focused_ && state_ == FormState::kNormal;
  const FormFieldStyles& s = focused ? theme_.focused : theme_.blurred;
  // inner is the room left inside the frame, used to wrap the description and error text; it is 0,
  // so nothing wraps, when no width is set.
  const int inner = width_ > 0 ? std::max(1, width_ - s.base.GetHorizontalFrameSize()) : 0;

  std::vector<std::string> parts;
  if (!f.title_.empty()) parts.push_back(s.title.Render(f.title_));
  if (!f.description_.empty()) {
    const Style desc = inner > 0 ? s.description.Width(inner) : s.description;
    parts.push_back(desc.Render(f.description_));
  }
  if (f.kind_ == FormField::Kind::kInput) {
    // The styles go on a copy of the input because RenderField is const; this lets each render
    // pick the focused or blurred look without touching the stored field.
    TextInput input = f.input_;
    input.SetPromptStyle(s.prompt);
    input.SetTextStyle(s.text);
    input.SetPlaceholderStyle(s.placeholder);
    input.SetCursorStyle(s.text_cursor);
    parts.push_back(input.View());
  } else {
    std::vector<std::string> buttons;
    if (f.negative_.empty()) {
      // A single button is always drawn in the focused-button style, since it is the only choice.
      buttons.push_back(s.focused_button.Render(f.affirmative_));
    } else {
      // The chosen label gets the focused-button style and the other label the blurred one.
      buttons.push_back((f.confirmed_ ? s.focused_button : s.blurred_button).Render(f.affirmative_));
      buttons.push_back((f.confirmed_ ? s.blurred_button : s.focused_button).Render(f.negative_));
    }
    parts.push_back(JoinHorizontal(kTop, buttons));
  }
  if (show_errors_ && !f.error_.empty()) {
    const Style err = inner > 0 ? s.error_message.Width(inner) : s.error_message;
    parts.push_back(err.Render("* " + f.error_));
  }
  std::string body;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) body.push_back('\n');
    body += parts[k];
  }
  // The base width is width_ less the frame's parts other than padding. For example, with a
  // one-column border and one column of padding, width 50 becomes 49.
  return width_ > 0 ? s.base.Width(width_ - (s.base.GetHorizontalFrameSize() - s.base.GetPaddingLeft() -
                                              s.base.GetPaddingRight()))
                          .Render(body)
                    : s.base.Render(body);
}

std::pair<int, int> Form::FocusedRows() const {
  int row = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Each field is rendered again to measure it, so its error rows count whenever they are shown.
    // With heights 3 and 4 and index 1 focused, the result is rows 4 to 7.
    const int height = Height(RenderField(i));
    if (static_cast<int>(i) == focused_) return {row, row + height - 1};
    row += height + 1;  // the blank row between fields
  }
  return {-1, -1};
}

std::string Form::View() const {
  std::string out;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The blank row left between fields is the extra row FocusedRows adds after each one.
    if (i > 0) out += "\n\n";
    out += RenderField(i);
  }
  // Help shows only while the form is in progress, and an empty help line adds nothing.
  if (show_help_ && state_ == FormState::kNormal) {
    const std::string help = help_.ShortView(ShortHelp());
    if (!help.empty()) out += "\n" + theme_.help.Render(help);
  }
  return out;
}

}  // namespace tavro::tui
