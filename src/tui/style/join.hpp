#pragma once

// Putting rendered blocks together.

#include <string>
#include <string_view>
#include <vector>

#include "tui/style/color.hpp"
#include "tui/style/style.hpp"

namespace tavro::tui {

// Blocks side by side. Shorter blocks are filled with blank lines according to `pos`
// (kTop keeps their tops aligned) and every block keeps its own width on every line.
std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks);
// Blocks one under another, every line padded to the widest according to `pos`
// (kLeft keeps them left aligned).
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks);

// How the space around placed text is filled.
struct Whitespace {
  std::string chars = " ";
  Color foreground;
  Color background;
};

// Places `text` in a line `width` columns wide at `pos`, filling the rest with `fill`.
// Text that is already as wide is returned unchanged.
std::string PlaceHorizontal(int width, Position pos, std::string_view text, const Whitespace& fill = {});
std::string PlaceHorizontal(int width, Position pos, std::string_view text, const Whitespace& fill,
                            const ColorEnv& env);

}  // namespace tavro::tui
