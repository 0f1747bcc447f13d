// The table widget: keys, scrolling, rows replaced under the selection, drawing.

#include "tui/widgets/table.hpp"

#include <gtest/gtest.h>

#include "tui/headless.hpp"
#include "widget_test_util.hpp"

namespace tavro::tui {
namespace {

using testing::ViewLines;

// Tests the table widget. Most tests go through the Headless driver on a table built by MakeTable:
// two columns 20 and 12 cells wide, a height of 10 that leaves 8 data rows below the header and
// its rule, and focus on. The tests cover cursor movement by key, a blurred table ignoring keys,
// the cursor clamped when rows are replaced, the drawn header, rule and truncated cells, and
// scrolling that keeps the selected row in view. Rows come from SampleRows as pairs "aN", "vN".
std::vector<Row> SampleRows(int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) rows.push_back({"a" + std::to_string(i), "v" + std::to_string(i)});
  return rows;
}

// Takes the number of sample rows. Focus is set last, since a blurred table ignores keys, as
// BlurredTableIgnoresKeys shows.
Table MakeTable(int rows) {
  Table t;
  t.SetColumns({{"Artifact ID", 20}, {"Version", 12}});
  t.SetRows(SampleRows(rows));
  t.SetHeight(10);  // the header and its rule, then 8 rows
  t.Focus();
  return t;
}

TEST(TableTest, KeysMoveTheSelection) {
  Headless h(MakeTable(30));
  struct Step {
    std::string key;
    int cursor;
  };
  // Page keys move by the 8 visible rows: f, pgdown and space step 0 → 8 → 16 → 24, and b and pgup
  // step back. Half-page keys move by 4. G and end go to the last row, 29, and moves are clamped
  // at both ends. An unbound key such as x changes nothing.
  const std::vector<Step> steps = {
      {"down", 1},   {"j", 2},      {"up", 1},      {"k", 0},  {"up", 0},     {"f", 8},     {"pgdown", 16}, {" ", 24},
      {"b", 16},     {"pgup", 8},   {"d", 12},      {"ctrl+d", 16}, {"u", 12}, {"ctrl+u", 8}, {"G", 29},      {"down", 29},
      {"g", 0},      {"end", 29},   {"home", 0},    {"x", 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    h.Key(s.key);
    EXPECT_EQ(h.model().Cursor(), s.cursor);
  }
}

TEST(TableTest, BlurredTableIgnoresKeys) {
  Table t = MakeTable(5);
  t.Blur();
  Headless h(t);
  h.Key("down");
  EXPECT_EQ(h.model().Cursor(), 0);
}

TEST(TableTest, SelectionFollowsReplacedRows) {
  Table t = MakeTable(30);
  t.SetCursor(25);
  // The cursor at 25 is past the end of the 10 new rows, so it is pulled back to the last row, 9.
  t.SetRows(SampleRows(10));
  EXPECT_EQ(t.Cursor(), 9);
  ASSERT_NE(t.SelectedRow(), nullptr);
  EXPECT_EQ((*t.SelectedRow())[0], "a9");
  t.SetRows(SampleRows(20));
  EXPECT_EQ(t.Cursor(), 9) << "a selection inside the new rows stays";
  // With no rows, the selection is null and the cursor returns to 0.
  t.SetRows({});
  EXPECT_EQ(t.SelectedRow(), nullptr);
  EXPECT_EQ(t.Cursor(), 0);
}

TEST(TableTest, DrawsHeaderRuleAndVisibleRows) {
  Table t = MakeTable(12);
  TableStyles s = DefaultTableStyles();
  s.header = Style().Padding(0, 1).SetBorder(NormalBorder(), false, false, true, false).BorderForeground("240");
  s.selected = Style().Foreground("229").Background("57");
  t.SetStyles(s);
  t.SetRows({{"a-very-long-artifact-identifier", "1.0"}, {"b", "2.0"}});
  auto lines = ViewLines(t.View());
  ASSERT_EQ(lines.size(), 10u) << "height includes the header";
  // Each header cell has one cell of padding on each side.
  EXPECT_EQ(lines[0], " Artifact ID           Version");
  EXPECT_EQ(lines[1], std::string(0, ' ') + [] {
    std::string rule;
    // The rule spans both padded columns: (20 + 2) + (12 + 2) = 36 cells.
    for (int i = 0; i < 36; ++i) rule += "─";
    return rule;
  }());
  // The 31-character identifier is cut to 19 characters plus "…", which fills the 20-cell column.
  EXPECT_EQ(lines[2], " a-very-long-artifac…  1.0");
  EXPECT_EQ(lines[3], " b                     2.0");
  // Rows past the data still appear as empty lines, so the view keeps its full height of 10.
  EXPECT_EQ(lines[4], "");

  // The selected row carries the selected style across its whole width.
  const ColorEnv env{ColorProfile::kAnsi256, true};
  EXPECT_EQ(s.selected.Render(" b ", env), "\x1b[38;5;229;48;5;57m b \x1b[0m");
}

TEST(TableTest, ScrollsToKeepTheSelectionVisible) {
  Headless h(MakeTable(30));
  h.Key("G");
  auto lines = ViewLines(h.model().View());
  EXPECT_EQ(lines[2], " a22                   v22");
  EXPECT_EQ(lines[9], " a29                   v29");
  h.Key("g");
  lines = ViewLines(h.model().View());
  EXPECT_EQ(lines[2], " a0                    v0");
}

}  // namespace
}  // namespace tavro::tui
