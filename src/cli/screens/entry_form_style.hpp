#pragma once

// What the small entry forms reached from the VM screen share: how each input is
// described, and how they draw (a title, labelled inputs, an error line and a key-hint
// line).

#include <string>

#include "cli/components/palette.hpp"
#include "tui/style/style.hpp"

namespace tavro::cli {

// One input of an entry form: its label, the hint shown while it is empty, and how many
// characters it takes.
struct EntryFieldSpec {
  const char* label;
  const char* placeholder;
  int limit;
};

inline tui::Style FormTitleStyle() { return tui::Style().Bold().Foreground(vmInfoIndigo).Padding(0, 1, 0, 2); }
inline tui::Style FormLabelStyle() { return tui::Style().Foreground(kSpinnerColor).MarginLeft(2).MarginTop(1); }
inline tui::Style FormHelpStyle() { return tui::Style().Foreground(kFormHintColor).MarginTop(2).MarginLeft(2); }

// "⚠ <err>" under the inputs.
inline std::string FormErrorLine(const std::string& err) {
  return tui::Style().Foreground(kFormErrorColor).MarginLeft(2).MarginTop(1).Render("⚠ " + err);
}

}  // namespace tavro::cli
