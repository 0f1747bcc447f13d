#pragma once

// What kind of line a status line is, for the screens that list them: a step under way,
// a line that carries its own sign, a detail of the line above, or an empty separator;
// and the spinner that stands for the step under way.

#include <string_view>

#include "tui/widgets/spinner.hpp"

namespace tavro::cli {

enum class StatusKind {
  kEmpty,   // nothing, or only blanks: drawn empty
  kDetail,  // starts with a blank: belongs to the line above ("   Branch: …", "   → …")
  kMarked,  // starts with its own sign ("✓", "✅", "❌", "⚠️", "🔐"): drawn as it is
  kStep,    // anything else: a step, ticked once a newer one follows
};

StatusKind ClassifyStatus(std::string_view line);

// The dot spinner in the screens' spinner colour.
tui::Spinner NewStatusSpinner();

}  // namespace tavro::cli
