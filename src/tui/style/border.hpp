#pragma once

#include <string>

namespace tavro::tui {

// The characters of a box drawn around a block.
struct Border {
  std::string top, bottom, left, right;
  std::string top_left, top_right, bottom_left, bottom_right;

  bool operator==(const Border&) const = default;
};

// ┌─┐ │ └─┘
Border NormalBorder();
// ╭─╮ │ ╰─╯
Border RoundedBorder();
// ┏━┓ ┃ ┗━┛
Border ThickBorder();
// ╔═╗ ║ ╚═╝
Border DoubleBorder();
// Blanks: takes the room of a border without drawing one.
Border HiddenBorder();

}  // namespace tavro::tui
