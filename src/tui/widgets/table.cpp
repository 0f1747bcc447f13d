/*
 * Renders and navigates a fixed-height table. Every setter keeps cursor_ clamped to the rows and
 * calls Scroll, which moves offset_ so the cursor stays inside the body. The body's height is
 * height_ minus header_lines_, the measured line count of the rendered header. That count is
 * measured again whenever the columns or styles change, because a header style with a border adds
 * lines. View draws the header and then exactly BodyHeight lines from offset_, using blank lines
 * past the last row.
 */
#include "tui/widgets/table.hpp"

#include <algorithm>

#include "tui/style/join.hpp"
#include "tui/style/width.hpp"

namespace tavro::tui {

TableStyles DefaultTableStyles() {
  TableStyles s;
  s.header = Style().Bold().Padding(0, 1).SetBorder(NormalBorder(), false, false, true, false).BorderForeground("240");
  s.cell = Style().Padding(0, 1);
  s.selected = Style().Bold().Foreground("212");
  return s;
}

// The header's height depends on its style, so it is measured rather than assumed.
Table::Table() : styles_(DefaultTableStyles()) { header_lines_ = tui::Height(RenderHeader()); }

void Table::SetColumns(std::vector<Column> columns) {
  columns_ = std::move(columns);
  header_lines_ = tui::Height(RenderHeader());
  Scroll();
}

void Table::SetStyles(TableStyles styles) {
  styles_ = std::move(styles);
  header_lines_ = tui::Height(RenderHeader());
  Scroll();
}

void Table::SetRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  SetCursor(cursor_);
}

void Table::SetHeight(int height) {
  height_ = std::max(0, height);
  Scroll();
}

void Table::SetCursor(int row) {
  // With no rows the upper bound is 0, so the cursor rests at 0. With 5 rows, a request for row 9
  // gives 4.
  cursor_ = std::clamp(row, 0, std::max(0, static_cast<int>(rows_.size()) - 1));
  Scroll();
}

const Row* Table::SelectedRow() const {
  if (rows_.empty()) return nullptr;
  return &rows_[static_cast<std::size_t>(cursor_)];
}

// This is at least 1 even when the header fills the whole height, so one row and the cursor can
// always show.
int Table::BodyHeight() const { return std::max(1, height_ - header_lines_); }

void Table::Scroll() {
  const int body = BodyHeight();
  // Example: with a body of 5, offset 0 and cursor 7, the second test sets the offset to 3,
  // showing rows 3 to 7.
  if (cursor_ < offset_) offset_ = cursor_;
  if (cursor_ >= offset_ + body) offset_ = cursor_ - body + 1;
  // Keeps the last page full: with 10 rows and a body of 5, the offset is at most 5.
  const int max_offset = std::max(0, static_cast<int>(rows_.size()) - body);
  offset_ = std::clamp(offset_, 0, max_offset);
}

std::vector<KeyBinding> Table::ShortHelp() const { return {keys_.up, keys_.down}; }

Cmd Table::Update(const Msg& msg) {
  // An unfocused table ignores every message.
  if (!focused_) return {};
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) return {};
  const int body = BodyHeight();
  if (keys_.up.Matches(*key)) {
    MoveUp();
  } else if (keys_.down.Matches(*key)) {
    MoveDown();
  } else if (keys_.page_up.Matches(*key)) {
    MoveUp(body);
  } else if (keys_.page_down.Matches(*key)) {
    MoveDown(body);
  } else if (keys_.half_up.Matches(*key)) {
    // Half a page, but at least 1, so that a one-line body still moves.
    MoveUp(std::max(1, body / 2));
  } else if (keys_.half_down.Matches(*key)) {
    MoveDown(std::max(1, body / 2));
  } else if (keys_.top.Matches(*key)) {
    GotoTop();
  } else if (keys_.bottom.Matches(*key)) {
    GotoBottom();
  }
  return {};
}

namespace {

// A cell's text cut to `width` with "…" and padded to exactly `width` columns.
std::string FitCell(const std::string& text, int width) {
  if (width <= 0) return {};
  std::string s = Truncate(text, width, "…");
  const int w = DisplayWidth(s);
  // Truncate can leave the text short of the width, so blanks make every cell exactly its width
  // and keep the columns aligned.
  if (w < width) s.append(static_cast<std::size_t>(width - w), ' ');
  return s;
}

}  // namespace

std::string Table::RenderHeader() const {
  std::vector<std::string> cells;
  for (const auto& c : columns_) {
    // Columns of zero or negative width are skipped here and in RenderRow alike, so header and
    // rows stay aligned.
    if (c.width <= 0) continue;
    cells.push_back(styles_.header.Render(FitCell(c.title, c.width)));
  }
  // With no visible columns the header is still styled, so its border lines still count in
  // header_lines_.
  if (cells.empty()) return styles_.header.Render("");
  return JoinHorizontal(kTop, cells);
}

std::string Table::RenderRow(std::size_t row) const {
  std::string line;
  const Row& cells = rows_[row];
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].width <= 0) continue;
    // A row with fewer cells than there are columns shows empty cells.
    const std::string value = i < cells.size() ? cells[i] : std::string();
    line += styles_.cell.Render(FitCell(value, columns_[i].width));
  }
  // The selected style wraps the already styled cells of the whole line.
  if (static_cast<int>(row) == cursor_) return styles_.selected.Render(line);
  return line;
}

std::string Table::View() const {
  std::vector<std::string> lines;
  const std::string header = RenderHeader();
  for (auto l : SplitLines(header)) lines.emplace_back(l);
  const int body = BodyHeight();
  for (int i = 0; i < body; ++i) {
    const auto idx = static_cast<std::size_t>(offset_ + i);
    lines.push_back(idx < rows_.size() ? RenderRow(idx) : std::string());
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    // Each line is cut on its own, so a narrow width never merges lines.
    out += width_ > 0 ? Truncate(lines[i], width_) : lines[i];
  }
  return out;
}

}  // namespace tavro::tui
