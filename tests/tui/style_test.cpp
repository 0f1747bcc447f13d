// Styling: layout goldens with colours off, escape codes per colour profile, widths.

#include "tui/style/style.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "tui/style/color.hpp"
#include "tui/style/join.hpp"
#include "tui/style/runes.hpp"
#include "tui/style/width.hpp"

namespace tavro::tui {
namespace {

// Tests the styling layer: how Style lays out text, which escape codes it emits per colour
// profile, how colour support is read from the environment, and how text splits into code points
// and escape sequences. Widths, wrapping, truncation, joining and placement are tested too. The
// four ColorEnv constants fix a profile, and their second field chooses the dark side of an
// AdaptiveColor, which the adaptive cases show. The layout goldens use kPlain, so colours drop out
// but attributes such as bold stay. Most tests are case tables run under SCOPED_TRACE, so a
// failure names its case.
const ColorEnv kPlain{ColorProfile::kNoColor, true};
const ColorEnv kTrue{ColorProfile::kTrueColor, true};
const ColorEnv k256{ColorProfile::kAnsi256, true};
const ColorEnv k16{ColorProfile::kAnsi, true};

TEST(StyleTest, LayoutGoldensWithoutColour) {
  struct Case {
    const char* name;
    Style style;
    std::string text;
    std::string want;
  };
  // Padding(1, 2) means 1 line above and below and 2 cells on each side, so "ab" becomes a 6-cell,
  // 3-line block. Width counts the padding, so Width(10) with PaddingLeft(2) leaves 8 cells for
  // words. A word longer than the width is broken mid-word.
  const std::vector<Case> cases = {
      {"plain text is untouched", Style(), "hello", "hello"},
      {"attributes stay without colours", Style().Bold().Italic().Foreground("205"), "hello", "\x1b[1;3mhello\x1b[0m"},
      {"padding all round", Style().Padding(1, 2), "ab", "      \n  ab  \n      "},
      {"margins are blank cells", Style().Margin(1, 0, 0, 2), "ab", "    \n  ab"},
      {"width wraps between words", Style().Width(10), "the quick brown fox", "the quick \nbrown fox "},
      {"width includes padding", Style().Width(10).PaddingLeft(2), "hello world", "  hello   \n  world   "},
      {"long word is broken", Style().Width(4), "abcdefghij", "abcd\nefgh\nij  "},
      {"max width cuts lines", Style().MaxWidth(5), "abcdefgh\nxy", "abcde\nxy   "},
      {"width and max width", Style().Width(6).MaxWidth(6), "error text here", "error \ntext  \nhere  "},
      {"lines padded to the widest", Style(), "a\nbcd", "a  \nbcd"},
      {"rounded border", Style().SetBorder(RoundedBorder()), "hi", "╭──╮\n│hi│\n╰──╯"},
      {"normal border with padding", Style().SetBorder(NormalBorder()).Padding(0, 1), "a\nbcd",
       "┌─────┐\n│ a   │\n│ bcd │\n└─────┘"},
      {"rule under a header", Style().SetBorder(NormalBorder(), false, false, true, false), "Title", "Title\n─────"},
      {"bar on the left", Style().SetBorder(ThickBorder(), false, false, false, true).PaddingLeft(1), "x\ny",
       "┃ x\n┃ y"},
      {"border then margin", Style().SetBorder(RoundedBorder()).MarginLeft(2), "x", "  ╭─╮\n  │x│\n  ╰─╯"},
      {"centred in a width", Style().Width(7).Align(kCenter), "abc", "  abc  "},
      {"right aligned", Style().Width(6).Align(kRight), "abc", "   abc"},
      {"height adds lines", Style().Height(3), "a", "a\n \n "},
      {"inline drops newlines and layout", Style().Inline().Padding(2), "a\nb", "ab"},
      {"tabs become four blanks", Style(), "a\tb", "a    b"},
      {"wide characters wrap by width", Style().Width(4), "漢字漢字", "漢字\n漢字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case renders under kPlain, so any escape code in a golden comes from attributes only.
    EXPECT_EQ(c.style.Render(c.text, kPlain), c.want);
  }
}

TEST(StyleTest, SettersReturnChangedCopies) {
  const Style base = Style().Bold();
  const Style wider = base.Width(10);
  // Setters leave the original untouched. base keeps width 0, while wider also keeps base's bold.
  EXPECT_EQ(base.GetWidth(), 0);
  EXPECT_EQ(wider.GetWidth(), 10);
  EXPECT_TRUE(wider.GetBold());
  // Padding arguments follow top, right, bottom, left order, so the horizontal frame is right 2
  // plus left 4, which is 6.
  EXPECT_EQ(Style().Padding(1, 2, 3, 4).GetHorizontalFrameSize(), 6);
  // A border line on each side plus a margin of 1 on each side makes 2 + 2 = 4.
  EXPECT_EQ(Style().SetBorder(RoundedBorder()).Margin(1).GetVerticalFrameSize(), 4);
}

TEST(StyleTest, ColourCodesPerProfile) {
  struct Case {
    const char* name;
    Style style;
    ColorEnv env;
    std::string want;
  };
  // In 24-bit mode, hex digits become decimal RGB: #7D56F4 gives 125;86;244, and #f00 expands to
  // 255;0;0. Lower profiles map the same colour into the palette or the 16 colours. Palette
  // indices 0 to 15 stay basic codes such as 31 or 91. An invalid colour, or one set last over a
  // valid one, renders as no colour.
  const std::vector<Case> cases = {
      {"hex in 24-bit", Style().Foreground("#7D56F4"), kTrue, "\x1b[38;2;125;86;244mx\x1b[0m"},
      {"hex mapped to the palette", Style().Foreground("#7D56F4"), k256, "\x1b[38;5;99mx\x1b[0m"},
      {"hex mapped to 16 colours", Style().Foreground("#FF0000"), k16, "\x1b[91mx\x1b[0m"},
      {"hex without colour", Style().Foreground("#7D56F4"), kPlain, "x"},
      {"short hex", Style().Foreground("#f00"), kTrue, "\x1b[38;2;255;0;0mx\x1b[0m"},
      {"palette index", Style().Foreground("205"), kTrue, "\x1b[38;5;205mx\x1b[0m"},
      {"palette index in 256", Style().Foreground("240"), k256, "\x1b[38;5;240mx\x1b[0m"},
      {"basic index stays basic", Style().Foreground("1"), kTrue, "\x1b[31mx\x1b[0m"},
      {"bright basic index", Style().Foreground("9"), k16, "\x1b[91mx\x1b[0m"},
      {"palette index mapped to 16", Style().Foreground("196"), k16, "\x1b[91mx\x1b[0m"},
      {"background", Style().Background("#00FF00"), kTrue, "\x1b[48;2;0;255;0mx\x1b[0m"},
      {"background in 16", Style().Background("#00FF00"), k16, "\x1b[102mx\x1b[0m"},
      {"foreground on background", Style().Foreground("229").Background("57"), k256,
       "\x1b[38;5;229;48;5;57mx\x1b[0m"},
      {"attributes then colour", Style().Bold().Italic().Foreground("205"), k256, "\x1b[1;3;38;5;205mx\x1b[0m"},
      {"invalid colour is none", Style().Foreground("#GG0000").Foreground("bogus"), kTrue, "x"},
      {"adaptive on dark", Style().Foreground(AdaptiveColor{"#000000", "#FFFFFF"}), kTrue,
       "\x1b[38;2;255;255;255mx\x1b[0m"},
      {"adaptive on light", Style().Foreground(AdaptiveColor{"#000000", "#FFFFFF"}),
       ColorEnv{ColorProfile::kTrueColor, false}, "\x1b[38;2;0;0;0mx\x1b[0m"},
      {"padding takes the background", Style().Background("#FF0000").PaddingLeft(1), kTrue,
       "\x1b[48;2;255;0;0m \x1b[0m\x1b[48;2;255;0;0mx\x1b[0m"},
      {"border colour", Style().SetBorder(NormalBorder(), false, false, false, true).BorderForeground("240"), k256,
       "\x1b[38;5;240m│\x1b[0mx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case renders the single character "x", so each golden shows only the codes wrapped
    // around it.
    EXPECT_EQ(c.style.Render("x", c.env), c.want);
  }
}

TEST(StyleTest, EveryLineIsStyledOnItsOwn) {
  // Styles never run across a line break, so a renderer may cut lines anywhere.
  EXPECT_EQ(Style().Foreground("1").Render("a\nb", kTrue), "\x1b[31ma\x1b[0m\n\x1b[31mb\x1b[0m");
}

TEST(ColorProfileTest, DetectedFromTheEnvironment) {
  struct Case {
    const char* name;
    bool terminal;
    std::map<std::string, std::string> env;
    ColorProfile want;
  };
  // The cases set this order: not a terminal, or a non-empty NO_COLOR, gives no colour. COLORTERM
  // of truecolor or 24bit beats TERM. A TERM ending in 256color gives the 256-colour profile,
  // "dumb" gives none, and any other TERM, or none at all, gives 16 colours.
  const std::vector<Case> cases = {
      {"not a terminal", false, {{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}}, ColorProfile::kNoColor},
      {"NO_COLOR wins", true, {{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, ColorProfile::kNoColor},
      {"empty NO_COLOR is ignored", true, {{"NO_COLOR", ""}, {"TERM", "xterm-256color"}}, ColorProfile::kAnsi256},
      {"truecolor", true, {{"COLORTERM", "truecolor"}, {"TERM", "xterm"}}, ColorProfile::kTrueColor},
      {"24bit", true, {{"COLORTERM", "24bit"}}, ColorProfile::kTrueColor},
      {"256 colours", true, {{"TERM", "tmux-256color"}}, ColorProfile::kAnsi256},
      {"plain xterm", true, {{"TERM", "xterm"}}, ColorProfile::kAnsi},
      {"no TERM at all", true, {}, ColorProfile::kAnsi},
      {"dumb terminal", true, {{"TERM", "dumb"}}, ColorProfile::kNoColor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Looks names up in the case's map and returns nullptr for an absent name, which is how
    // DetectColorProfile receives environment lookups here.
    auto get = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(DetectColorProfile(c.terminal, get), c.want);
  }
}

// Each unit as "<code point in hex> <bytes>", or "esc <bytes>" for a whole sequence.
std::vector<std::string> Units(std::string_view text, Runes::Escapes escapes) {
  // Builds one string for each unit Runes yields from the text, in order.
  std::vector<std::string> out;
  for (const Rune& r : Runes(text, escapes)) {
    // Escape units print their whole byte sequence. Other units print the code point in uppercase
    // hex and then their bytes.
    out.push_back(r.escape ? "esc " + std::string(r.bytes)
                           : fmt::format("{:X} {}", static_cast<std::uint32_t>(r.cp), r.bytes));
  }
  return out;
}

TEST(RunesTest, SplitsCodePointsMalformedBytesAndEscapeSequences) {
  using enum Runes::Escapes;
  struct Case {
    const char* name;
    std::string text;
    Runes::Escapes escapes;
    std::vector<std::string> want;
  };
  // A malformed byte becomes U+FFFD but keeps its original byte, and each byte of a cut-off
  // sequence is its own unit. With kWhole, an escape sequence is a single unit, and an unfinished
  // one takes the rest of the text.
  const std::vector<Case> cases = {
      {"empty", "", kAsRunes, {}},
      {"ascii and multi-byte", "aé😀", kAsRunes, {"61 a", "E9 é", "1F600 😀"}},
      {"a stray byte is one unit", "a\xff" "b", kAsRunes, {"61 a", "FFFD \xff", "62 b"}},
      {"a cut-off character is two", "\xe2\x82", kAsRunes, {"FFFD \xe2", "FFFD \x82"}},
      {"escapes as code points", "\x1b[m", kAsRunes, {"1B \x1b", "5B [", "6D m"}},
      {"escapes whole", "\x1b[1mx\x1b[0m", kWhole, {"esc \x1b[1m", "78 x", "esc \x1b[0m"}},
      {"an unfinished escape runs to the end", "y\x1b[3", kWhole, {"79 y", "esc \x1b[3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(c.text, c.escapes), c.want);
  }
  // ToCodePoints applies the same replacement and turns the stray 0xFF into 0xFFFD.
  EXPECT_EQ(ToCodePoints("é\xff"), (std::u32string{U'é', 0xFFFD}));
}

TEST(WidthTest, DisplayWidthIgnoresEscapesAndCountsWideCharacters) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("\x1b[1;38;5;205mabc\x1b[0m"), 3);
  EXPECT_EQ(DisplayWidth("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"), 4);
  EXPECT_EQ(DisplayWidth("漢字"), 4);
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1);  // e + combining acute
  // The emoji takes two cells, so "✅ ok" is 2 + 1 + 2 = 5. A combining accent adds nothing.
  EXPECT_EQ(DisplayWidth("✅ ok"), 5);
  EXPECT_EQ(DisplayWidth("⣾ "), 2);
  // Width is the widest line, here 4. Height counts lines, and a trailing newline adds an empty
  // one, so "a\nb\n" gives 3.
  EXPECT_EQ(Width("ab\nabcd\n"), 4);
  EXPECT_EQ(Height("a\nb\n"), 3);
  EXPECT_EQ(StripAnsi("\x1b[31mred\x1b[0m and \x1b[1mbold\x1b[0m"), "red and bold");
}

TEST(WidthTest, TruncateKeepsEscapesWhole) {
  EXPECT_EQ(Truncate("abcdef", 4), "abcd");
  // The tail counts toward the limit: 3 characters plus "…" is 4. Text that already fits is
  // returned as it is.
  EXPECT_EQ(Truncate("abcdef", 4, "…"), "abc…");
  EXPECT_EQ(Truncate("abc", 4, "…"), "abc");
  // 漢字漢 is 6 cells and the limit is 5. A wide character cannot be split, so the cut falls at 4.
  EXPECT_EQ(Truncate("漢字漢", 5), "漢字");
  // Escape sequences are kept whole and take no width, and the closing reset survives the cut.
  EXPECT_EQ(Truncate("\x1b[31mabcdef\x1b[0m", 2), "\x1b[31mab\x1b[0m");
}

TEST(WidthTest, WordWrap) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  };
  // Runs of spaces inside a line and leading indentation are kept. Existing newlines stay. A word
  // longer than the width is broken. A width of 0 leaves the text as it is.
  const std::vector<Case> cases = {
      {"one two three", 7, "one two\nthree"},
      {"one two three", 100, "one two three"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"a  b", 10, "a  b"},
      {"  indented text", 10, "  indented\ntext"},
      {"first\nsecond line", 6, "first\nsecond\nline"},
      {"", 5, ""},
      {"word", 0, "word"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WordWrap(c.text, c.width), c.want);
  }
}

TEST(JoinTest, JoinAndPlace) {
  // With top alignment, the shorter block gets blank lines below it. Every block is padded to its
  // own widest line, so "y" becomes "y ".
  EXPECT_EQ(JoinHorizontal(kTop, {"a\nb\nc", "xx\ny"}), "axx\nby \nc  ");
  EXPECT_EQ(JoinHorizontal(kBottom, {"a\nb", "x"}), "a \nbx");
  EXPECT_EQ(JoinVertical(kLeft, {"abc", "d\nef"}), "abc\nd  \nef ");
  // A centred join pads "d" to the width of 3 as " d ".
  EXPECT_EQ(JoinVertical(kCenter, {"abc", "d"}), "abc\n d ");
  EXPECT_EQ(PlaceHorizontal(8, kLeft, "ab", Whitespace{"/"}, kPlain), "ab//////");
  // The whitespace pattern repeats to fill the space: "-=" twice fills 4 cells.
  EXPECT_EQ(PlaceHorizontal(6, kRight, "ab", Whitespace{"-="}, kPlain), "-=-=ab");
  // Content wider than the target is returned unchanged rather than cut.
  EXPECT_EQ(PlaceHorizontal(2, kLeft, "abc", Whitespace{"/"}, kPlain), "abc");
  // With a colour, only the filler is wrapped in the colour codes. The content is not.
  EXPECT_EQ(PlaceHorizontal(4, kLeft, "ab", Whitespace{"/", Color("205")}, k256), "ab\x1b[38;5;205m//\x1b[0m");
}

}  // namespace
}  // namespace tavro::tui
