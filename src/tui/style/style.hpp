#pragma once

// An immutable description of how to draw a block of text: colours, text attributes,
// padding, margins, widths, alignment and a border. Setters return a changed copy, so
// styles are built by chaining and shared freely:
//
//   const auto title = Style().Bold().Foreground("#7D56F4").MarginLeft(2);
//   out += title.Render("Tavro");
//
// Rendering order: word wrap at Width minus padding, colours and attributes per line,
// padding, Height, alignment (every line padded to the block's width), border, margins,
// then MaxWidth cuts each line.

#include <optional>
#include <string>
#include <string_view>

#include "tui/style/border.hpp"
#include "tui/style/color.hpp"

namespace tavro::tui {

// A position along an axis: 0 is top or left, 1 is bottom or right.
using Position = double;
inline constexpr Position kTop = 0.0;
inline constexpr Position kLeft = 0.0;
inline constexpr Position kCenter = 0.5;
inline constexpr Position kBottom = 1.0;
inline constexpr Position kRight = 1.0;

class Style {
 public:
  Style() = default;

  Style Foreground(Color c) const;
  Style Background(Color c) const;
  Style Bold(bool on = true) const;
  Style Italic(bool on = true) const;
  Style Faint(bool on = true) const;
  Style Underline(bool on = true) const;
  Style Reverse(bool on = true) const;
  Style Strikethrough(bool on = true) const;

  // CSS order: one value for all sides; vertical and horizontal; top, horizontal,
  // bottom; top, right, bottom, left.
  Style Padding(int all) const { return Padding(all, all, all, all); }
  Style Padding(int vertical, int horizontal) const { return Padding(vertical, horizontal, vertical, horizontal); }
  Style Padding(int top, int horizontal, int bottom) const { return Padding(top, horizontal, bottom, horizontal); }
  Style Padding(int top, int right, int bottom, int left) const;
  Style PaddingTop(int n) const;
  Style PaddingRight(int n) const;
  Style PaddingBottom(int n) const;
  Style PaddingLeft(int n) const;

  Style Margin(int all) const { return Margin(all, all, all, all); }
  Style Margin(int vertical, int horizontal) const { return Margin(vertical, horizontal, vertical, horizontal); }
  Style Margin(int top, int horizontal, int bottom) const { return Margin(top, horizontal, bottom, horizontal); }
  Style Margin(int top, int right, int bottom, int left) const;
  Style MarginTop(int n) const;
  Style MarginRight(int n) const;
  Style MarginBottom(int n) const;
  Style MarginLeft(int n) const;

  // Width of the block inside the border, padding included: text wraps at Width minus
  // the horizontal padding and every line is padded to Width. 0 means as wide as the text.
  Style Width(int w) const;
  // Lines longer than this (border and margins included) are cut. 0 means no limit.
  Style MaxWidth(int w) const;
  // The block has at least this many lines (padding included). 0 means as many as needed.
  Style Height(int h) const;
  // Horizontal alignment of lines inside the block.
  Style Align(Position p) const;
  // Newlines removed, and no padding, margin or border: for styling a run inside a line.
  Style Inline(bool on = true) const;

  // Draws `border` on every side, or only on the sides given.
  Style SetBorder(Border border) const { return SetBorder(std::move(border), true, true, true, true); }
  Style SetBorder(Border border, bool top, bool right, bool bottom, bool left) const;
  Style BorderTop(bool on) const;
  Style BorderRight(bool on) const;
  Style BorderBottom(bool on) const;
  Style BorderLeft(bool on) const;
  Style BorderForeground(Color c) const;
  Style BorderBackground(Color c) const;

  // Draws `text` with the default colour environment, or with `env`.
  std::string Render(std::string_view text) const;
  std::string Render(std::string_view text, const ColorEnv& env) const;

  // Only colours and attributes, applied to one run of text without any layout: the
  // cheap path for spans inside a line.
  std::string Paint(std::string_view text) const;
  std::string Paint(std::string_view text, const ColorEnv& env) const;

  const Color& GetForeground() const { return fg_; }
  const Color& GetBackground() const { return bg_; }
  bool GetBold() const { return bold_; }
  int GetPaddingTop() const { return pad_[0]; }
  int GetPaddingRight() const { return pad_[1]; }
  int GetPaddingBottom() const { return pad_[2]; }
  int GetPaddingLeft() const { return pad_[3]; }
  int GetMarginTop() const { return margin_[0]; }
  int GetMarginRight() const { return margin_[1]; }
  int GetMarginBottom() const { return margin_[2]; }
  int GetMarginLeft() const { return margin_[3]; }
  int GetWidth() const { return width_; }
  int GetMaxWidth() const { return max_width_; }
  int GetHeight() const { return height_; }
  // Columns taken by padding, border and margins on the left and right together.
  int GetHorizontalFrameSize() const;
  // Lines taken by padding, border and margins above and below together.
  int GetVerticalFrameSize() const;

  bool operator==(const Style&) const = default;

 private:
  // The SGR parameters of the text attributes and colours, without ESC [ and m.
  std::string TextSgr(const ColorEnv& env) const;

  Color fg_, bg_;
  bool bold_ = false, italic_ = false, faint_ = false, underline_ = false, reverse_ = false, strike_ = false;
  bool inline_ = false;
  int pad_[4] = {0, 0, 0, 0};     // top, right, bottom, left
  int margin_[4] = {0, 0, 0, 0};  // top, right, bottom, left
  int width_ = 0, max_width_ = 0, height_ = 0;
  Position align_ = kLeft;
  std::optional<Border> border_;
  bool border_sides_[4] = {false, false, false, false};  // top, right, bottom, left
  Color border_fg_, border_bg_;
};

// Wraps `text` in an SGR sequence ("1;38;5;205") and a reset; "" params leave it alone.
std::string Sgr(std::string_view params, std::string_view text);

}  // namespace tavro::tui
