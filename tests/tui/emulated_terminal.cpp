/*
 * Wraps a libvterm terminal and screen so tests can write raw output bytes in and read the screen
 * back as text. Feed runs the bytes through the parser and flushes damage, so later reads see
 * current cells. Row and Rows turn cells into UTF-8 through CellsToText. Two screen callbacks,
 * given this object as their user pointer, collect lines that scroll off the top and track cursor
 * visibility.
 */
#include "emulated_terminal.hpp"

#include "tui/style/runes.hpp"

namespace tavro::testing {

namespace {

// Each empty cell becomes a space, except the empty right half of a width-2 character, which is
// skipped. Trailing spaces are then trimmed. For example, cells a, 中, empty, b give "a中b", and a,
// empty, empty give "a".
std::string CellsToText(const VTermScreenCell* cells, int count) {
  std::string out;
  for (int c = 0; c < count; ++c) {
    const VTermScreenCell& cell = cells[c];
    if (cell.chars[0] == 0) {
      // The right half of a wide character has no text of its own.
      if (c > 0 && cells[c - 1].width == 2) continue;
      out.push_back(' ');
      continue;
    }
    // A cell may hold a base character plus combining characters, and every one up to the first
    // zero is appended.
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
      tui::AppendRune(out, static_cast<char32_t>(cell.chars[k]));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

EmulatedTerminal::EmulatedTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  // UTF-8 mode must be on before any bytes arrive, or multibyte output would be read as separate
  // 8-bit characters.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.sb_pushline = &EmulatedTerminal::OnPushLine;
  callbacks_.settermprop = &EmulatedTerminal::OnSetTermProp;
  // The callbacks are registered before the reset, so both scrollback and the cursor property are
  // caught from the start.
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

EmulatedTerminal::~EmulatedTerminal() { vterm_free(vt_); }

void EmulatedTerminal::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void EmulatedTerminal::Resize(int rows, int cols) {
  // The stored size is what Row and Rows loop over, so it must follow the terminal's new size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

std::string EmulatedTerminal::Row(int row) const {
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(cols_));
  for (int c = 0; c < cols_; ++c) vterm_screen_get_cell(screen_, VTermPos{row, c}, &cells[static_cast<std::size_t>(c)]);
  return CellsToText(cells.data(), cols_);
}

std::vector<std::string> EmulatedTerminal::Rows() const {
  std::vector<std::string> out;
  for (int r = 0; r < rows_; ++r) out.push_back(Row(r));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

int EmulatedTerminal::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int EmulatedTerminal::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

int EmulatedTerminal::OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
  // Lines are appended as they leave the screen, which keeps scrollback oldest first.
  static_cast<EmulatedTerminal*>(user)->scrollback_.push_back(CellsToText(cells, cols));
  return 1;
}

int EmulatedTerminal::OnSetTermProp(VTermProp prop, VTermValue* val, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<EmulatedTerminal*>(user)->cursor_visible_ = val->boolean != 0;
  return 1;
}

}  // namespace tavro::testing
