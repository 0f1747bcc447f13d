// Key decoding: byte strings from terminals to the text forms screens compare against.

#include "tui/keys.hpp"

#include <gtest/gtest.h>

namespace tavro::tui {
namespace {

using Clock = KeyDecoder::Clock;
using std::chrono::milliseconds;

// Flattens decoded keys to strings and prefixes pastes, so one list comparison also checks which
// keys were pastes.
std::vector<std::string> Texts(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.paste ? "paste:" + k.text : k.text);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
};

TEST(KeyDecoderTest, DecodesWholeInputs) {
  // Modifier parameters follow the xterm pattern 1 plus bits: 5 is ctrl, 2 is shift and 3 is alt.
  // Unknown and focus-report sequences vanish whole and leave the text around them. An ESC [ that
  // ends the input becomes alt+[ instead of waiting.
  const std::vector<Case> cases = {
      {"printable", "aZ9", {"a", "Z", "9"}},
      {"space", " ", {" "}},
      {"enter and tab", "\r\t", {"enter", "tab"}},
      {"control letters", std::string("\x01\x03\x05\x0b\x15\x17\x1a"),
       {"ctrl+a", "ctrl+c", "ctrl+e", "ctrl+k", "ctrl+u", "ctrl+w", "ctrl+z"}},
      {"line feed is ctrl+j", "\n", {"ctrl+j"}},
      {"backspace both ways", std::string("\x7f\x08"), {"backspace", "backspace"}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"application arrows", "\x1bOA\x1bOD", {"up", "left"}},
      {"home end variants", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1b[7~", {"home", "end", "home", "end", "home", "home"}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"insert", "delete", "pgup", "pgdown"}},
      {"shift+tab", "\x1b[Z", {"shift+tab"}},
      {"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[24~\x1b[[A", {"f1", "f4", "f5", "f12", "f1"}},
      {"modified keys", "\x1b[1;5A\x1b[1;2C\x1b[1;3D\x1b[3;5~", {"ctrl+up", "shift+right", "alt+left", "ctrl+delete"}},
      {"alt letters", "\x1b" "a\x1bQ", {"alt+a", "alt+Q"}},
      {"alt control keys", "\x1b\r\x1b\x7f", {"alt+enter", "alt+backspace"}},
      {"alt before utf8", "\x1b\xc3\xa9", {"alt+é"}},
      {"utf8 characters", "é€😀", {"é", "€", "😀"}},
      {"lone esc at the end", "\x1b", {"esc"}},
      {"esc then esc", "\x1b\x1b", {"esc", "esc"}},
      {"esc esc sequence", "\x1b\x1b[A", {"esc", "up"}},
      {"unknown sequences are dropped", "\x1b[?1;2cx\x1b[999z", {"x"}},
      {"focus reports are dropped", "\x1b[Ia\x1b[O", {"a"}},
      {"alt+[ alone", "\x1b[", {"alt+["}},
      {"bracketed paste", "\x1b[200~hello\nworld\x1b[201~q", {"paste:hello\nworld", "q"}},
      {"paste keeps escapes inside", "\x1b[200~a\x1b[Ab\x1b[201~", {"paste:a\x1b[Ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // DecodeKeys works on one complete input, so anything left unfinished at the end is reported
    // at once.
    EXPECT_EQ(Texts(DecodeKeys(c.bytes)), c.keys);
  }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsAreJoined) {
  // Every way of cutting these inputs in two must give the same keys.
  const std::vector<Case> cases = {
      {"csi", "\x1b[1;5Ax", {"ctrl+up", "x"}},
      {"ss3", "\x1bOPy", {"f1", "y"}},
      {"utf8", "a€😀b", {"a", "€", "😀", "b"}},
      {"paste", "\x1b[200~ab\x1b[201~", {"paste:ab"}},
  };
  for (const auto& c : cases) {
    // Every split point from the first byte to the last is tried. The two reads come 10 ms apart,
    // and the flush at 200 ms lies past any 50 ms wait, so leftover bytes would show up as extra
    // keys.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      KeyDecoder d;
      std::vector<KeyMsg> out;
      const auto t = Clock::time_point{} + milliseconds(1000);
      d.Feed(c.bytes.substr(0, cut), t, out);
      d.Feed(c.bytes.substr(cut), t + milliseconds(10), out);
      d.Flush(t + milliseconds(200), out);
      EXPECT_EQ(Texts(out), c.keys);
    }
  }
}

TEST(KeyDecoderTest, LoneEscWaitsFiftyMilliseconds) {
  KeyDecoder d;
  std::vector<KeyMsg> out;
  const auto t0 = Clock::time_point{} + milliseconds(5000);
  d.Feed("\x1b", t0, out);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(d.Deadline().has_value());
  // The wait is counted from the read that delivered the ESC.
  EXPECT_EQ(*d.Deadline(), t0 + milliseconds(50));

  // At 49 ms nothing is reported. At exactly 50 ms the deadline has been reached and the ESC is
  // reported.
  d.Flush(t0 + milliseconds(49), out);
  EXPECT_TRUE(out.empty()) << "reported before the deadline";
  d.Flush(t0 + milliseconds(50), out);
  EXPECT_EQ(Texts(out), std::vector<std::string>{"esc"});
  EXPECT_FALSE(d.Deadline().has_value());
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, EscFollowedInTimeStartsASequence) {
  KeyDecoder d;
  std::vector<KeyMsg> out;
  const auto t0 = Clock::time_point{} + milliseconds(5000);
  d.Feed("\x1b", t0, out);
  d.Feed("[", t0 + milliseconds(20), out);
  // The flush at 45 ms lies before the ESC's 50 ms deadline, so the unfinished ESC [ is kept for
  // the B that follows.
  d.Flush(t0 + milliseconds(45), out);
  EXPECT_TRUE(out.empty());
  d.Feed("B", t0 + milliseconds(48), out);
  EXPECT_EQ(Texts(out), std::vector<std::string>{"down"});
}

TEST(KeyDecoderTest, EscAtTheEndOfALaterReadGetsItsOwnWait) {
  // The first read leaves an unfinished sequence waiting since t0; the second finishes
  // it and ends with the first byte of an arrow key whose rest comes in a third read.
  // That ESC has only just arrived: the wait must not be the first read's.
  KeyDecoder d;
  std::vector<KeyMsg> out;
  const auto t0 = Clock::time_point{} + milliseconds(5000);
  const auto t1 = t0 + milliseconds(40);
  d.Feed("\x1b[", t0, out);
  d.Feed("A\x1b", t1, out);
  EXPECT_EQ(Texts(out), std::vector<std::string>{"up"});
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_EQ(*d.Deadline(), t1 + milliseconds(50));

  // t0 + 60 is past t0 + 50 but before t1 + 50, which is t0 + 90, so the trailing ESC must stay
  // pending.
  d.Flush(t0 + milliseconds(60), out);  // past the first read's deadline, not the ESC's
  // t1 + 30 is t0 + 70, still inside the ESC's wait, so [B joins it into down.
  d.Feed("[B", t1 + milliseconds(30), out);
  EXPECT_EQ(Texts(out), (std::vector<std::string>{"up", "down"}));
}

TEST(KeyDecoderTest, UnfinishedSequencePastTheDeadlineBecomesKeys) {
  KeyDecoder d;
  std::vector<KeyMsg> out;
  const auto t0 = Clock::time_point{} + milliseconds(5000);
  d.Feed("\x1b[1;5", t0, out);
  EXPECT_TRUE(out.empty());
  d.Flush(t0 + milliseconds(60), out);
  // ESC [ becomes alt+[ as in the whole-input case, and the remaining bytes become plain keys one
  // by one.
  EXPECT_EQ(Texts(out), (std::vector<std::string>{"alt+[", "1", ";", "5"}));
}

TEST(KeyDecoderTest, PasteWaitsForItsEndWithoutDeadline) {
  KeyDecoder d;
  std::vector<KeyMsg> out;
  const auto t0 = Clock::time_point{} + milliseconds(5000);
  d.Feed("\x1b[200~first part ", t0, out);
  d.Flush(t0 + milliseconds(500), out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(d.Deadline().has_value());
  // The end marker is split across two reads and must still be recognized, leaving one paste
  // holding both parts.
  d.Feed("second part\x1b[20", t0 + milliseconds(600), out);
  d.Feed("1~", t0 + milliseconds(700), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].paste);
  EXPECT_EQ(out[0].text, "first part second part");
}

TEST(KeyMsgTest, IsTextTellsTypedCharactersFromNamedKeys) {
  EXPECT_TRUE((KeyMsg{"a"}).IsText());
  EXPECT_TRUE((KeyMsg{" "}).IsText());
  EXPECT_TRUE((KeyMsg{"€"}).IsText());
  EXPECT_TRUE((KeyMsg{"q"}).IsText());
  // Pasted text counts as text even with spaces. Named keys, alt combinations and the empty string
  // do not.
  EXPECT_TRUE((KeyMsg{"two words", true}).IsText());
  EXPECT_FALSE((KeyMsg{"enter"}).IsText());
  EXPECT_FALSE((KeyMsg{"alt+a"}).IsText());
  EXPECT_FALSE((KeyMsg{""}).IsText());
}

}  // namespace
}  // namespace tavro::tui
