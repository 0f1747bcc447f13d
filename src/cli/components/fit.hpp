#pragma once

// How screens fit the window they are drawn in: the columns their text may take, key
// hints that wrap instead of losing keys, and menus that show every entry.

#include <string>
#include <vector>

#include "tui/style/style.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// The columns a screen's text may take in a window `window_width` columns wide: all but
// the last, so no row reaches the edge, where a terminal wraps it and a reader cannot
// tell a cut word from a whole one. A width not known yet (0) counts as 80.
int TextWidth(int window_width);

// A key-hint line: `items` joined by " • ", wrapped between items within the text width
// (the style's left margin included), drawn with `style`.
std::string HelpLine(const std::vector<std::string>& items, int window_width, const tui::Style& style);

// "   → <step>" wrapped within the window: what to do about the error above it.
std::string StepView(const std::string& step, int window_width);

// An error text drawn with `style` (its left margin included), wrapped within the
// window, and under it the step that says what to do about it ("→ <step>"), if any.
std::string ErrorView(const std::string& error, const std::string& step, int window_width, const tui::Style& style);

// Sizes a menu drawn by the default delegate to `width` columns and `height` rows: each
// entry with its description when all fit so (and `descriptions` allows), else titles
// only, a blank row between them, then none, then without the list's title; only when
// even that does not fit, the list pages and shows its page indicator.
void FitMenu(tui::List& list, int width, int height, bool descriptions = true);

}  // namespace tavro::cli
