#pragma once

// What the small entry forms reached from the VM screen share: how each input is
// described, and how they draw (a title, labelled inputs, an error line and a key-hint
// line) within the window.

#include <string>
#include <vector>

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

// One labelled input as drawn: its label and the input's view.
struct EntryField {
  std::string label;
  std::string input;
};

// What an entry form shows.
struct EntryForm {
  std::string title;
  std::vector<EntryField> fields;
  int focus = 0;
  std::string err;               // "" for none
  std::vector<std::string> help;  // key hints, "key: what it does"
};

// The form under the shared header, fitted to a window `width` × `height` (0: not
// known): the title and header at the top, the error ("⚠ <err>") and the key hints at
// the bottom, and between them the inputs, scrolled so that the focused one shows.
std::string EntryFormView(const EntryForm& form, int width, int height);

// The width an input gets in a window `width` columns wide: `preferred` when there is
// room, less otherwise (its text then scrolls inside it).
int EntryInputWidth(int preferred, int width);

}  // namespace tavro::cli
