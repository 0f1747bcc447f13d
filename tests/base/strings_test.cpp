/*
 * Checks the string helpers on edge inputs: trimming and splitting of empty and whitespace-only
 * text, Unicode case folding, shell quoting verified through a real sh, strict integer parsing,
 * replacement of terminal control characters, and excerpts that cut on a UTF-8 boundary.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace tavro::base {
namespace {

TEST(StringsTest, TrimRemovesAsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(Trim("  \t a b \r\n"), "a b");
  // Trim also removes non-ASCII space characters encoded as UTF-8, not only ASCII white space.
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\x85"), "x");
  EXPECT_EQ(Trim(" \n "), "");
  EXPECT_EQ(Trim(""), "");
}

TEST(StringsTest, SplitKeepsEmptyPieces) {
  // A trailing separator yields a trailing empty piece, and empty input yields one empty piece
  // rather than none.
  EXPECT_EQ(Split("a\nb\n", "\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
}

TEST(StringsTest, FieldsSplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(Fields("  one\ttwo \n three  "), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(Fields(" \t\n").empty());
}

TEST(StringsTest, EqualFoldComparesUnderUnicodeCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const Case& c : {Case{"ESPOCRM", "espocrm", true}, Case{"Straße", "STRASSE", false},
                        Case{"ÉCOLE", "école", true}, Case{"\xE2\x84\xAA", "k", true},  // Kelvin sign
                        Case{"abc", "abd", false}, Case{"", "", true}}) {
    // Straße and STRASSE compare unequal, so the sharp s is not expanded to two letters, while
    // single-character folds such as the Kelvin sign to k do match.
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(StringsTest, ShellQuoteKeepsEveryValueOneWord) {
  EXPECT_EQ(ShellQuote("plain-name_1.2/x"), "plain-name_1.2/x");
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  // A single quote closes the quoted run, adds an escaped quote and reopens the run. Everything
  // else inside single quotes is literal to the shell.
  EXPECT_EQ(ShellQuote("it's $(rm -rf /)"), "'it'\\''s $(rm -rf /)'");
}

TEST(StringsTest, ShellQuotedValuesSurviveARealShell) {
  // What sh sees is what we meant, whatever the value holds.
  for (const char* value : {"a'b", "$(echo hi)", "`x`", "new\nline", "semi;colon", "\"dq\"", "back\\slash"}) {
    const std::string script = "printf %s " + ShellQuote(value);
    // The value is quoted twice, once inside the printf script and once for the sh -c argument
    // that popen's shell parses, so both shell layers must pass it through unchanged.
    FILE* p = ::popen(("sh -c " + ShellQuote(script)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(out, value);
  }
}

TEST(StringsTest, ParseIntAcceptsOnlyWholeDecimalNumbers) {
  long long v = 0;
  EXPECT_TRUE(ParseInt("42", v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(ParseInt("-7", v));
  EXPECT_EQ(v, -7);
  EXPECT_TRUE(ParseInt("+5", v));
  EXPECT_EQ(v, 5);
  // Rejected inputs: empty or sign-only text, surrounding or trailing characters, hex, a doubled
  // sign, and a value too large for long long.
  for (const char* bad : {"", "+", "-", "54a", " 1", "1 ", "0x10", "+-1", "99999999999999999999"}) {
    EXPECT_FALSE(ParseInt(bad, v)) << bad;
  }
}

// Text from a server reaches the terminal as text: nothing in it can move the cursor,
// clear the screen or set the window title.
TEST(StringsTest, TerminalSafeReplacesControlCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain ünïcode ✓ 🔑", "plain ünïcode ✓ 🔑"},
      {"tab\tand\nnewline\n", "tab\tand\nnewline\n"},
      {"\x1b]0;owned\x07title", "\uFFFD]0;owned\uFFFDtitle"},  // window title
      {"\x1b[2J\x1b[H", "\uFFFD[2J\uFFFD[H"},                   // clear screen
      {"line\r\nnext\r\n", "line\nnext\n"},                   // CRLF ends a line, nothing more
      {"over\rwrite", "over\uFFFDwrite"},
      {"bell\a back\b del\x7f", "bell\uFFFD back\uFFFD del\uFFFD"},
      {"nul\0x"s, "nul\uFFFDx"},
      {"c1 csi \xc2\x9b" "31m", "c1 csi \uFFFD31m"},  // U+009B, the one-character CSI
      {"raw \x9b" "31m", "raw \uFFFD31m"},            // the same byte alone, not UTF-8
      {"cut \xe2\x9c", "cut \uFFFD\uFFFD"},  // each stray byte
  };
  // Only tab and newline pass. A CR before LF is dropped, other control characters including ESC,
  // C1 controls and NUL become U+FFFD, and each invalid UTF-8 byte becomes its own U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(StringsTest, ExcerptCutsAtACharacterBoundary) {
  EXPECT_EQ(Excerpt("short", 10), "short");
  EXPECT_EQ(Excerpt("exactly", 7), "exactly");
  EXPECT_EQ(Excerpt("abcdef", 3), "abc…");
  EXPECT_EQ(Excerpt("aé", 2), "a…");  // é is two bytes: not split
  // The limit counts bytes: a 300-byte cut of ASCII text plus the bytes of the ellipsis itself.
  EXPECT_EQ(Excerpt(std::string(100000, 'x'), 300).size(), 300 + std::string("…").size());
}

}  // namespace
}  // namespace tavro::base
