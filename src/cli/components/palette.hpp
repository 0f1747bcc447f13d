#pragma once

// The colours every screen draws with, named by their role, and the few shared styles.

#include "tui/style/color.hpp"
#include "tui/style/style.hpp"

namespace tavro::cli {

// Accent: the header title, "Simulator: " titles, labels of the configuration screen,
// the picker's selected row, the elapsed-time line, the focused panel's border.
inline const tui::Color kAccentColor{"#7D56F4"};
// Secondary text: the header subtitle, loading lines, "Not set", finished status lines.
inline const tui::Color kSecondaryColor{"#888888"};
// Key-hint lines of the menus and pickers; simulator descriptions.
inline const tui::Color kHintColor{"#666666"};
// Body text: instructions, the current status line, the VM screen's text.
inline const tui::Color kBodyColor{"#CCCCCC"};
// Values on the configuration screen.
inline const tui::Color kValueColor{"#FAFAFA"};
// Errors: the missing-key warning, the pickers' error lines, the project-config error box.
inline const tui::Color kErrorColor{"#FF0000"};
// Error and detail status lines of the VM configuration screen.
inline const tui::Color kErrorStatusColor{"#FF6B6B"};
inline const tui::Color kDetailStatusColor{"#FFD700"};
// Border of the unfocused panel of the VM screen.
inline const tui::Color kUnfocusedBorderColor{"#444444"};
// Titles of the advanced menu, the forms and the VM screen.
inline const tui::Color vmInfoIndigo{tui::AdaptiveColor{"#5A56E0", "#7571F9"}};
// Accent of the VM configuration form's theme.
inline const tui::Color vmMagenta{tui::AdaptiveColor{"#FF06B7", "#FF06B7"}};
// Spinners of the VM screens; field labels of the forms.
inline const tui::Color kSpinnerColor{"205"};
// Key-hint lines of the advanced menu, the forms and the VM screen; the artifact table's rule.
inline const tui::Color kFormHintColor{"240"};
// Error lines of the forms.
inline const tui::Color kFormErrorColor{"196"};
// The artifact table's selected row.
inline const tui::Color kSelectedRowForeground{"229"};
inline const tui::Color kSelectedRowBackground{"57"};

// The artifact picker's help line, made once at start.
extern const tui::Style artifactHelpStyle;

}  // namespace tavro::cli
