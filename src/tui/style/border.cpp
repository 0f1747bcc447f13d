#include "tui/style/border.hpp"

namespace tavro::tui {

// Five preset borders, each listing top, bottom, left and right, then the four corners, in the
// field order of Border.
Border NormalBorder() { return {"─", "─", "│", "│", "┌", "┐", "└", "┘"}; }
Border RoundedBorder() { return {"─", "─", "│", "│", "╭", "╮", "╰", "╯"}; }
Border ThickBorder() { return {"━", "━", "┃", "┃", "┏", "┓", "┗", "┛"}; }
Border DoubleBorder() { return {"═", "═", "║", "║", "╔", "╗", "╚", "╝"}; }
Border HiddenBorder() { return {" ", " ", " ", " ", " ", " ", " ", " "}; }

}  // namespace tavro::tui
