/*
 * Sorts status lines into kinds by their leading characters, and builds the spinner that the
 * screens show beside the current step.
 */
#include "cli/components/status_lines.hpp"

#include "cli/components/palette.hpp"

namespace tavro::cli {

StatusKind ClassifyStatus(std::string_view line) {
  // Blank-only lines are caught first, so the front() checks below never run on an empty view.
  if (line.find_first_not_of(" \t") == std::string_view::npos) return StatusKind::kEmpty;
  if (line.front() == ' ' || line.front() == '\t') return StatusKind::kDetail;
  for (std::string_view sign : {"✓", "✅", "❌", "⚠", "🔐"}) {
    if (line.starts_with(sign)) return StatusKind::kMarked;
  }
  return StatusKind::kStep;
}

tui::Spinner NewStatusSpinner() {
  tui::Spinner spinner(tui::DotSpinner());
  spinner.SetStyle(tui::Style().Foreground(kSpinnerColor));
  return spinner;
}

}  // namespace tavro::cli
