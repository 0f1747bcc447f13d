#pragma once

// A single-line text input: prompt, placeholder, value, character limit, a width with
// horizontal scrolling, focus, password echo and a blinking cursor.
//
// Keys (only while focused): left/ctrl+b, right/ctrl+f, alt+left/ctrl+left/alt+b and
// alt+right/ctrl+right/alt+f (by word), home/ctrl+a, end/ctrl+e, backspace/ctrl+h,
// delete/ctrl+d, ctrl+w and alt+backspace (word before the cursor), alt+delete/alt+d
// (word after), ctrl+k (to the end), ctrl+u (to the start), typed characters and pastes.
//
// The cursor blinks every 530 ms while focused. Focus() returns the command that starts
// it; Blink() is a command that makes whichever input is focused start blinking (for a
// screen that focuses an input when it opens). Typing shows the cursor solid and starts
// the blinking over.

#include <chrono>
#include <string>
#include <string_view>

#include "tui/cmd.hpp"
#include "tui/style/style.hpp"

namespace tavro::tui {

enum class EchoMode {
  kNormal,    // the text as typed
  kPassword,  // one mask character per character
  kNone,      // nothing shown
};

// The blink timer of one input: ignored by every other input and by stale timers.
struct CursorBlinkMsg {
  int id = 0;
  int tag = 0;
};
// Makes the focused input start blinking.
struct InitialBlinkMsg {};

inline constexpr std::chrono::milliseconds kCursorBlinkInterval{530};

// The command that starts the focused input's blinking.
Cmd Blink();

class TextInput {
 public:
  TextInput();

  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  const std::string& Prompt() const { return prompt_; }
  void SetPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  const std::string& Placeholder() const { return placeholder_; }
  // The value is cut to the character limit; the cursor goes to its end.
  void SetValue(std::string_view value);
  std::string Value() const;
  // At most this many characters (0: no limit). A shorter limit cuts the value.
  void SetCharLimit(int limit);
  int CharLimit() const { return char_limit_; }
  // Columns after the prompt, the cursor's cell included (0: as wide as the text);
  // longer text scrolls sideways and the field is padded to this width.
  void SetWidth(int width);
  int Width() const { return width_; }
  void SetEchoMode(EchoMode mode) { echo_ = mode; }
  EchoMode GetEchoMode() const { return echo_; }
  void SetEchoCharacter(std::string mask) { mask_ = std::move(mask); }

  // Takes the keyboard; returns the command that starts the cursor blinking.
  Cmd Focus();
  void Blur();
  bool Focused() const { return focused_; }

  // Cursor position in characters.
  int Position() const { return pos_; }
  void SetCursor(int pos);
  void CursorStart() { SetCursor(0); }
  void CursorEnd() { SetCursor(static_cast<int>(value_.size())); }
  void Reset() { SetValue(""); }

  void SetPromptStyle(Style s) { prompt_style_ = std::move(s); }
  void SetTextStyle(Style s) { text_style_ = std::move(s); }
  void SetPlaceholderStyle(Style s) { placeholder_style_ = std::move(s); }
  // The cursor is drawn in reverse video with this style's colours.
  void SetCursorStyle(Style s) { cursor_style_ = std::move(s); }

  int ID() const { return id_; }
  // True while the blinking cursor is in its visible phase.
  bool CursorVisible() const { return focused_ && cursor_on_; }

  Cmd Init() { return {}; }
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  Cmd BlinkCmd();
  // Handles an editing key; returns true when it was one.
  bool HandleKey(const KeyMsg& key);
  void Insert(std::u32string_view text);
  void DeleteRange(int from, int to);
  int WordStartBefore(int pos) const;
  int WordEndAfter(int pos) const;
  // Keeps the cursor inside the visible window.
  void UpdateOffset();
  // What is shown for character i (the mask in password mode).
  std::string Shown(std::size_t i) const;
  int ShownWidth(std::size_t i) const;

  int id_;
  std::string prompt_ = "> ";
  std::string placeholder_;
  std::u32string value_;
  int pos_ = 0;
  int offset_ = 0;  // first visible character
  int char_limit_ = 0;
  int width_ = 0;
  EchoMode echo_ = EchoMode::kNormal;
  std::string mask_ = "*";
  bool focused_ = false;
  bool cursor_on_ = true;
  int blink_tag_ = 0;
  Style prompt_style_;
  Style text_style_;
  Style placeholder_style_;
  Style cursor_style_;
};

}  // namespace tavro::tui
