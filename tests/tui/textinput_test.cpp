// The text input: editing keys, limits, masking, scrolling and the blinking cursor.

#include "tui/widgets/textinput.hpp"

#include <gtest/gtest.h>

#include "tui/headless.hpp"
#include "widget_test_util.hpp"

namespace tavro::tui {
namespace {

// Tests the text input widget, mostly through the Headless driver. A case table covers the editing
// keys. Further tests check the character limit and how pasted text is cleaned, and that a blurred
// input ignores keys. Others check the placeholder, the password mask and horizontal scrolling in
// the view. The last checks the blinking cursor, whose timers are tagged by input ID and restart
// tag. Focused builds an input with a value, a cursor position and focus, and discards the command
// that Focus returns.
TextInput Focused(std::string_view value, int cursor) {
  TextInput t;
  t.SetValue(value);
  t.SetCursor(cursor);
  (void)t.Focus();
  return t;
}

TEST(TextInputTest, EditingKeys) {
  struct Case {
    std::string value;
    int cursor;
    std::vector<std::string> keys;
    std::string want;
    int want_cursor;
  };
  // Positions count characters, not bytes. In "héllo", backspace at 5 leaves "héll", left moves to
  // 3, and backspace removes the "l" at index 2. ctrl+w deletes the word before the cursor
  // together with the spaces after it, alt+d deletes the next word but keeps the spaces around it,
  // and ctrl+k and ctrl+u delete to the end and to the start. Keys that do not edit change
  // nothing.
  const std::vector<Case> cases = {
      {"", 0, {"a", "b", "c"}, "abc", 3},
      {"ac", 1, {"b"}, "abc", 2},
      {"abc", 3, {"left", "left", "X"}, "aXbc", 2},
      {"abc", 0, {"right", "ctrl+f", "Y"}, "abYc", 3},
      {"abc", 3, {"ctrl+b"}, "abc", 2},
      {"abc", 3, {"home", "1"}, "1abc", 1},
      {"abc", 0, {"end", "2"}, "abc2", 4},
      {"abc", 3, {"ctrl+a"}, "abc", 0},
      {"abc", 0, {"ctrl+e"}, "abc", 3},
      {"abc", 3, {"backspace"}, "ab", 2},
      {"abc", 0, {"backspace"}, "abc", 0},
      {"abc", 1, {"delete"}, "ac", 1},
      {"abc", 3, {"delete"}, "abc", 3},
      {"one two three", 13, {"ctrl+w"}, "one two ", 8},
      {"one two  ", 9, {"ctrl+w"}, "one ", 4},
      {"one two three", 4, {"alt+d"}, "one  three", 4},
      {"one two three", 7, {"ctrl+k"}, "one two", 7},
      {"one two three", 7, {"ctrl+u"}, " three", 0},
      {"one two three", 13, {"alt+left"}, "one two three", 8},
      {"one two three", 0, {"alt+right"}, "one two three", 3},
      {"héllo", 5, {"backspace", "left", "backspace"}, "hél", 2},
      {"x", 1, {" ", "y"}, "x y", 3},
      {"abc", 3, {"enter", "esc", "up", "tab", "alt+x"}, "abc", 3},
  };
  for (const auto& c : cases) {
    // The trace shows the starting value and the first key of the case.
    SCOPED_TRACE(c.value + " + " + c.keys.front());
    Headless h(Focused(c.value, c.cursor));
    for (const auto& k : c.keys) h.Key(k);
    EXPECT_EQ(h.model().Value(), c.want);
    // Position is the cursor as a character index into the value.
    EXPECT_EQ(h.model().Position(), c.want_cursor);
  }
}

TEST(TextInputTest, PasteAndCharacterLimit) {
  TextInput t = Focused("", 0);
  t.SetCharLimit(5);
  Headless h(t);
  // Typing stops at the limit of 5, so the sixth character is dropped.
  h.Type("123456");
  EXPECT_EQ(h.model().Value(), "12345");
  h.Key("home");
  h.Key("x");
  EXPECT_EQ(h.model().Value(), "12345") << "a full input takes no more";

  Headless p(Focused("", 0));
  // The expected value shows the newline and the tab turned into spaces and the control byte
  // dropped.
  p.Paste("line one\nline\ttwo\x01");
  EXPECT_EQ(p.model().Value(), "line one line two") << "pasted text is made single-line";

  TextInput limited = Focused("ab", 2);
  limited.SetCharLimit(4);
  Headless q(limited);
  // Only 2 of the 4 characters allowed are left, so the paste is cut to "cd".
  q.Paste("cdefgh");
  EXPECT_EQ(q.model().Value(), "abcd");
}

TEST(TextInputTest, BlurredInputIgnoresKeys) {
  // A new input starts blurred.
  TextInput t;
  Headless h(t);
  h.Type("abc");
  EXPECT_EQ(h.model().Value(), "");
}

TEST(TextInputTest, ViewsPlaceholderMaskAndScrolling) {
  TextInput t;
  t.SetPlaceholder("Type to filter...");
  // The default prompt is "> ", and the placeholder shows while the value is empty.
  EXPECT_EQ(StripAnsi(t.View()), "> Type to filter...");
  t.SetPrompt("");
  t.SetWidth(8);
  EXPECT_EQ(StripAnsi(t.View()), "Type to ") << "the placeholder is cut to the width";

  TextInput pw;
  pw.SetEchoMode(EchoMode::kPassword);
  pw.SetEchoCharacter("•");
  pw.SetValue("secret");
  // The mask shows one echo character for each of the 6 characters, while Value still returns the
  // real text.
  EXPECT_EQ(StripAnsi(pw.View()), "> •••••• ");
  EXPECT_EQ(pw.Value(), "secret");

  TextInput wide = Focused("", 0);
  wide.SetPrompt("");
  wide.SetWidth(5);
  Headless h(wide);
  h.Type("abcdefgh");
  // At a width of 5, the last 4 characters show and one cell is left for the cursor.
  EXPECT_EQ(h.View(), "efgh ") << "the end stays in view with room for the cursor";
  h.Key("home");
  EXPECT_EQ(h.View(), "abcde");
  h.Key("end");
  h.Key("backspace");
  h.Key("backspace");
  h.Key("backspace");
  // After three backspaces the value is "abcde". Five characters plus the cursor cell are 6, one
  // more than the width of 5, so the view starts at "b".
  EXPECT_EQ(h.View(), "bcde ") << "text comes back in from the left when it shrinks";
}

TEST(TextInputTest, CursorBlinks) {
  TextInput t;
  Headless h(t);
  h.Send(InitialBlinkMsg{});
  EXPECT_EQ(h.runner().PendingTimers(), 0u) << "a blurred input does not blink";

  // Focus returns the first blink timer, due after kCursorBlinkInterval, and Run schedules it.
  Cmd focus = h.model().Focus();
  ASSERT_EQ(focus.kind(), Cmd::Kind::kTimer);
  EXPECT_EQ(focus.delay(), kCursorBlinkInterval);
  h.runner().Run(focus);
  EXPECT_TRUE(h.model().CursorVisible());

  // Each blink toggles whether the cursor is visible.
  h.Tick();  // fires the blink, delivers it, schedules the next
  EXPECT_FALSE(h.model().CursorVisible());
  EXPECT_EQ(h.runner().PendingTimers(), 1u);
  h.Tick();
  EXPECT_TRUE(h.model().CursorVisible());

  // A key shows the cursor and starts the blinking over; the older timer goes stale.
  h.Tick();
  EXPECT_FALSE(h.model().CursorVisible());
  const int id = h.model().ID();
  h.Key("a");
  EXPECT_TRUE(h.model().CursorVisible());
  // The key restarted the blinking with a new tag, so a blink with the older tag is ignored. A
  // blink with another input's ID is ignored too.
  h.Send(CursorBlinkMsg{id, 1});
  EXPECT_TRUE(h.model().CursorVisible()) << "a stale blink changed the cursor";
  h.Send(CursorBlinkMsg{id + 1000, 0});
  EXPECT_TRUE(h.model().CursorVisible()) << "another input's blink changed the cursor";

  h.model().Blur();
  // Pending messages are dropped so that this Tick only fires the timer already scheduled.
  // Blurred, the input hides the cursor and schedules no further blink.
  h.runner().ClearMessages();
  h.Tick();
  EXPECT_FALSE(h.model().CursorVisible());
  EXPECT_EQ(h.runner().PendingTimers(), 0u) << "a blurred input stops blinking";

  // Blink() restarts it for whichever input has the focus.
  h.runner().Run(h.model().Focus());
  h.runner().ClearMessages();
  // Blink returns an Emit command, and the message it carries is given to the input here, which
  // has the focus again.
  const Cmd b = Blink();
  ASSERT_NE(b.emitted(), nullptr);
  h.Send(*b.emitted());
  EXPECT_TRUE(h.model().CursorVisible());
}

}  // namespace
}  // namespace tavro::tui
