/*
 * Builds the shared artifact help style once, in the hint colour.
 */
#include "cli/components/palette.hpp"

namespace tavro::cli {

const tui::Style artifactHelpStyle = tui::Style().Foreground(kHintColor);

}  // namespace tavro::cli
