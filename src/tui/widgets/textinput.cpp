/*
 * Implements a single-line editor over code points. value_ holds sanitized characters, pos_ is the
 * cursor index and offset_ is the first visible index. Each key edit goes through Insert or
 * DeleteRange and then UpdateOffset, which adds up display widths so the cursor cell fits within
 * width_. Blinking is a chain of CursorBlinkMsg ticks. Each BlinkCmd bumps blink_tag_, so only the
 * newest scheduled tick toggles the cursor and older ones end their chains. View splits the
 * visible text into before, at and after the cursor.
 */
#include "tui/widgets/textinput.hpp"

#include <algorithm>
#include <atomic>

#include "tui/style/runes.hpp"
#include "tui/style/width.hpp"

namespace tavro::tui {

namespace {

// Gives each input a distinct id, so a blink tick reaches only the input that scheduled it.
std::atomic<int> g_last_input_id{0};

bool IsSpace(char32_t c) { return c == ' ' || c == '\t'; }

// Text that may go into a single line: line breaks and tabs become blanks, other
// control characters go.
std::u32string Sanitize(std::string_view s) {
  const std::u32string runes = ToCodePoints(s);
  std::u32string out;
  for (std::size_t i = 0; i < runes.size(); ++i) {
    const char32_t cp = runes[i];
    // A CRLF pair becomes one blank, not two: "a\r\nb" gives "a b".
    if (cp == '\r' && i + 1 < runes.size() && runes[i + 1] == '\n') continue;
    // Line breaks and tabs become blanks, other characters are kept only if printable, and any
    // other control character is dropped.
    if (cp == '\n' || cp == '\r' || cp == '\t') {
      out.push_back(' ');
    } else if (IsPrintableRune(cp)) {
      out.push_back(cp);
    }
  }
  return out;
}

}  // namespace

// InitialBlinkMsg has no id, so whichever input is focused accepts it.
Cmd Blink() { return Emit(InitialBlinkMsg{}); }

TextInput::TextInput() : id_(++g_last_input_id), placeholder_style_(Style().Foreground("240")) {}

void TextInput::SetValue(std::string_view value) {
  value_ = Sanitize(value);
  // The limit counts code points, not bytes or columns.
  if (char_limit_ > 0 && static_cast<int>(value_.size()) > char_limit_) value_.resize(static_cast<std::size_t>(char_limit_));
  pos_ = static_cast<int>(value_.size());
  // The old window may not fit the new text, so scrolling is recomputed from the start with the
  // cursor at the end.
  offset_ = 0;
  UpdateOffset();
}

std::string TextInput::Value() const {
  std::string out;
  out.reserve(value_.size());
  for (char32_t c : value_) AppendRune(out, c);
  return out;
}

void TextInput::SetCharLimit(int limit) {
  char_limit_ = std::max(0, limit);
  if (char_limit_ > 0 && static_cast<int>(value_.size()) > char_limit_) {
    value_.resize(static_cast<std::size_t>(char_limit_));
    // The cursor cannot stay past the shortened value.
    pos_ = std::min(pos_, char_limit_);
    UpdateOffset();
  }
}

void TextInput::SetWidth(int width) {
  width_ = std::max(0, width);
  UpdateOffset();
}

void TextInput::SetCursor(int pos) {
  pos_ = std::clamp(pos, 0, static_cast<int>(value_.size()));
  UpdateOffset();
}

Cmd TextInput::Focus() {
  focused_ = true;
  cursor_on_ = true;
  return BlinkCmd();
}

void TextInput::Blur() {
  focused_ = false;
  // The bumped tag no longer matches the pending tick, so Update drops it and the chain ends.
  ++blink_tag_;  // pending blinks are stale now
}

Cmd TextInput::BlinkCmd() {
  const int id = id_;
  const int tag = ++blink_tag_;
  return Tick(kCursorBlinkInterval, [id, tag] { return Msg(CursorBlinkMsg{id, tag}); });
}

std::string TextInput::Shown(std::size_t i) const {
  // In password mode every character shows the whole mask, whatever the character's own width.
  if (echo_ == EchoMode::kPassword) return mask_;
  std::string s;
  AppendRune(s, value_[i]);
  return s;
}

int TextInput::ShownWidth(std::size_t i) const {
  if (echo_ == EchoMode::kPassword) return DisplayWidth(mask_);
  return RuneWidth(value_[i]);
}

void TextInput::UpdateOffset() {
  const int n = static_cast<int>(value_.size());
  offset_ = std::clamp(offset_, 0, n);
  // Without a width, or with nothing shown, there is nothing to scroll.
  if (width_ <= 0 || echo_ == EchoMode::kNone) {
    offset_ = 0;
    return;
  }
  // A cursor left of the window makes the window start at the cursor.
  if (pos_ < offset_) offset_ = pos_;
  // Columns from the window's start through the cursor cell (a blank at the end).
  auto span = [&](int from) {
    int w = 0;
    for (int i = from; i < pos_; ++i) w += ShownWidth(static_cast<std::size_t>(i));
    // The cursor cell takes at least one column, even on a zero-width character. At the end it is
    // one blank. Example: width 5, eight one-column characters, cursor at 8: span(from) is 9 -
    // from, so the loop stops at offset 4 and shows four characters plus the blank.
    w += pos_ < n ? std::max(1, ShownWidth(static_cast<std::size_t>(pos_))) : 1;
    return w;
  };
  while (offset_ < pos_ && span(offset_) > width_) ++offset_;
  // Pull text back in from the left when there is room on the right.
  auto tail = [&](int from) {
    int w = 0;
    for (int i = from; i < n; ++i) w += ShownWidth(static_cast<std::size_t>(i));
    // The trailing blank counts only when the cursor sits past the last character.
    return w + (pos_ == n ? 1 : 0);
  };
  while (offset_ > 0 && tail(offset_ - 1) <= width_) --offset_;
}

void TextInput::Insert(std::u32string_view text) {
  std::u32string add(text);
  if (char_limit_ > 0) {
    const int room = char_limit_ - static_cast<int>(value_.size());
    // A full input drops the whole insert; a longer insert, such as a paste, is cut to the room
    // left.
    if (room <= 0) return;
    if (static_cast<int>(add.size()) > room) add.resize(static_cast<std::size_t>(room));
  }
  value_.insert(static_cast<std::size_t>(pos_), add);
  pos_ += static_cast<int>(add.size());
}

void TextInput::DeleteRange(int from, int to) {
  from = std::clamp(from, 0, static_cast<int>(value_.size()));
  to = std::clamp(to, 0, static_cast<int>(value_.size()));
  if (from >= to) return;
  value_.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  // A cursor after the removed range shifts left by its length; a cursor inside the range moves to
  // its start.
  if (pos_ > to) {
    pos_ -= to - from;
  } else if (pos_ > from) {
    pos_ = from;
  }
}

int TextInput::WordStartBefore(int pos) const {
  // For a hidden text, word moves jump to the ends so they reveal no word boundaries.
  if (echo_ == EchoMode::kPassword) return 0;  // words of a hidden text are not shown
  // Blanks before the cursor are skipped, then the word itself: in "ab cd" with the cursor at 5
  // the result is 3.
  int i = pos;
  while (i > 0 && IsSpace(value_[static_cast<std::size_t>(i - 1)])) --i;
  while (i > 0 && !IsSpace(value_[static_cast<std::size_t>(i - 1)])) --i;
  return i;
}

int TextInput::WordEndAfter(int pos) const {
  const int n = static_cast<int>(value_.size());
  if (echo_ == EchoMode::kPassword) return n;
  int i = pos;
  while (i < n && IsSpace(value_[static_cast<std::size_t>(i)])) ++i;
  while (i < n && !IsSpace(value_[static_cast<std::size_t>(i)])) ++i;
  return i;
}

bool TextInput::HandleKey(const KeyMsg& key) {
  const std::string& k = key.text;
  const int n = static_cast<int>(value_.size());
  if (key.paste) {
    // A paste is sanitized first, so line breaks in pasted text cannot enter the value.
    Insert(Sanitize(k));
  } else if (k == "left" || k == "ctrl+b") {
    pos_ = std::max(0, pos_ - 1);
  } else if (k == "right" || k == "ctrl+f") {
    pos_ = std::min(n, pos_ + 1);
  } else if (k == "alt+left" || k == "ctrl+left" || k == "alt+b") {
    pos_ = WordStartBefore(pos_);
  } else if (k == "alt+right" || k == "ctrl+right" || k == "alt+f") {
    pos_ = WordEndAfter(pos_);
  } else if (k == "home" || k == "ctrl+a") {
    pos_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    pos_ = n;
  } else if (k == "backspace" || k == "ctrl+h") {
    DeleteRange(pos_ - 1, pos_);
  } else if (k == "delete" || k == "ctrl+d") {
    DeleteRange(pos_, pos_ + 1);
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    DeleteRange(WordStartBefore(pos_), pos_);
  } else if (k == "alt+delete" || k == "alt+d") {
    DeleteRange(pos_, WordEndAfter(pos_));
  } else if (k == "ctrl+k") {
    DeleteRange(pos_, n);
  } else if (k == "ctrl+u") {
    DeleteRange(0, pos_);
  } else if (key.IsText()) {
    Insert(ToCodePoints(k));
  } else {
    return false;
  }
  // The window is recomputed after each handled key, including moves that change no text.
  UpdateOffset();
  return true;
}

Cmd TextInput::Update(const Msg& msg) {
  if (const auto* blink = msg.As<CursorBlinkMsg>()) {
    // A tick for another input, a stale tag or an unfocused input is dropped, which ends that
    // chain.
    if (!focused_ || blink->id != id_ || blink->tag != blink_tag_) return {};
    cursor_on_ = !cursor_on_;
    return BlinkCmd();
  }
  if (msg.Is<InitialBlinkMsg>()) {
    if (!focused_) return {};
    cursor_on_ = true;
    return BlinkCmd();
  }
  if (const auto* key = msg.As<KeyMsg>()) {
    if (!focused_) return {};
    if (!HandleKey(*key)) return {};
    // A handled key shows the cursor solid and starts a new chain with a new tag; the old chain's
    // next tick then fails the tag check.
    cursor_on_ = true;
    return BlinkCmd();
  }
  return {};
}

std::string TextInput::View() const {
  std::string out = prompt_style_.Paint(prompt_);
  const Style cursor = cursor_style_.Reverse(true);
  const bool show_cursor = focused_ && cursor_on_;

  if (value_.empty() && !placeholder_.empty()) {
    // The cursor sits on the placeholder's first character.
    const std::string_view first = Runes(placeholder_).begin()->bytes;
    std::string rest = placeholder_.substr(first.size());
    int used = DisplayWidth(first);
    if (width_ > 0) {
      // The first character is always drawn; the rest is cut to the columns left after it.
      rest = Truncate(rest, std::max(0, width_ - used));
      used += DisplayWidth(rest);
    } else {
      used += DisplayWidth(rest);
    }
    out += show_cursor ? cursor.Paint(first) : placeholder_style_.Paint(first);
    out += placeholder_style_.Paint(rest);
    if (width_ > 0 && used < width_) out += std::string(static_cast<std::size_t>(width_ - used), ' ');
    return out;
  }

  // kNone shows no characters at all, only the cursor cell while it is visible.
  if (echo_ == EchoMode::kNone) {
    if (show_cursor) out += cursor.Paint(" ");
    return out;
  }

  const int n = static_cast<int>(value_.size());
  std::string before, at, after;
  int used = 0;
  for (int i = offset_; i < n; ++i) {
    const int w = ShownWidth(static_cast<std::size_t>(i));
    // The loop stops at the first character that no longer fits, except the cursor's own
    // character, which is always drawn.
    if (width_ > 0 && used + w > width_ && i != pos_) break;
    if (i < pos_) {
      before += Shown(static_cast<std::size_t>(i));
    } else if (i == pos_) {
      at = Shown(static_cast<std::size_t>(i));
    } else {
      after += Shown(static_cast<std::size_t>(i));
    }
    used += w;
  }
  out += text_style_.Paint(before);
  // A cursor past the end is drawn as a blank cell, which adds one column to used.
  if (pos_ >= n) {
    out += show_cursor ? cursor.Paint(" ") : std::string(" ");
    used += 1;
  } else {
    out += show_cursor ? cursor.Paint(at) : text_style_.Paint(at);
  }
  out += text_style_.Paint(after);
  // The field is padded so it always fills width_ columns.
  if (width_ > 0 && used < width_) out += std::string(static_cast<std::size_t>(width_ - used), ' ');
  return out;
}

}  // namespace tavro::tui
