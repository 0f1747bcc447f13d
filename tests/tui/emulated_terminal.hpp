#pragma once

// A terminal emulator in memory (libvterm) that tests feed with the bytes a renderer or
// program wrote, then read back as screen rows.

#include <vterm.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavro::testing {

class EmulatedTerminal {
 public:
  EmulatedTerminal(int rows, int cols);
  ~EmulatedTerminal();
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int rows, int cols);

  // Row `row` as text, trailing blanks removed (a wide character counts once).
  std::string Row(int row) const;
  // Every row, trailing empty rows removed.
  std::vector<std::string> Rows() const;
  // Lines that scrolled off the top, oldest first, trailing blanks removed.
  const std::vector<std::string>& Scrollback() const { return scrollback_; }
  int CursorRow() const;
  int CursorCol() const;
  bool CursorVisible() const { return cursor_visible_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  static int OnPushLine(int cols, const VTermScreenCell* cells, void* user);
  static int OnSetTermProp(VTermProp prop, VTermValue* val, void* user);

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  int rows_;
  int cols_;
  bool cursor_visible_ = true;
  std::vector<std::string> scrollback_;
};

}  // namespace tavro::testing
