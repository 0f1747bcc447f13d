#pragma once

// A table: titled columns of fixed widths, rows of cells, a selected row, and a fixed
// height (header included) through which the rows scroll. Keys, while focused: up/k,
// down/j, b/pgup, f/pgdown/space, u/ctrl+u and d/ctrl+d (half a page), home/g, end/G.

#include <string>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/style/style.hpp"
#include "tui/widgets/help.hpp"

namespace tavro::tui {

struct Column {
  std::string title;
  int width = 0;
};

using Row = std::vector<std::string>;

struct TableStyles {
  Style header;    // each header cell (the default draws a rule under the header)
  Style cell;      // each body cell
  Style selected;  // the whole selected row, over the cells
};
TableStyles DefaultTableStyles();

struct TableKeyMap {
  KeyBinding up = Bind({"up", "k"}, "↑/k", "up");
  KeyBinding down = Bind({"down", "j"}, "↓/j", "down");
  KeyBinding page_up = Bind({"b", "pgup"}, "b/pgup", "page up");
  KeyBinding page_down = Bind({"f", "pgdown", " "}, "f/pgdn", "page down");
  KeyBinding half_up = Bind({"u", "ctrl+u"}, "u", "½ page up");
  KeyBinding half_down = Bind({"d", "ctrl+d"}, "d", "½ page down");
  KeyBinding top = Bind({"home", "g"}, "g/home", "go to start");
  KeyBinding bottom = Bind({"end", "G"}, "G/end", "go to end");
};

class Table {
 public:
  Table();

  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& Columns() const { return columns_; }
  // Replaces the rows; a selection past the last row moves to the last row.
  void SetRows(std::vector<Row> rows);
  const std::vector<Row>& Rows() const { return rows_; }
  // Total height in lines, the header included.
  void SetHeight(int height);
  int Height() const { return height_; }
  // Lines are cut to this width (0: no limit).
  void SetWidth(int width) { width_ = std::max(0, width); }
  int Width() const { return width_; }
  void SetStyles(TableStyles styles);
  const TableStyles& Styles() const { return styles_; }

  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool Focused() const { return focused_; }

  // Index of the selected row (0 when there are no rows).
  int Cursor() const { return cursor_; }
  void SetCursor(int row);
  // The selected row, or null when there are no rows.
  const Row* SelectedRow() const;

  void MoveUp(int n = 1) { SetCursor(cursor_ - n); }
  void MoveDown(int n = 1) { SetCursor(cursor_ + n); }
  void GotoTop() { SetCursor(0); }
  void GotoBottom() { SetCursor(static_cast<int>(rows_.size()) - 1); }

  TableKeyMap& keymap() { return keys_; }
  std::vector<KeyBinding> ShortHelp() const;

  Cmd Init() { return {}; }
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  // Rows that fit under the header.
  int BodyHeight() const;
  void Scroll();
  std::string RenderHeader() const;
  std::string RenderRow(std::size_t row) const;

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  int height_ = 20;
  int width_ = 0;
  int cursor_ = 0;
  int offset_ = 0;  // first row shown
  bool focused_ = false;
  TableStyles styles_;
  TableKeyMap keys_;
  int header_lines_ = 1;
};

}  // namespace tavro::tui
