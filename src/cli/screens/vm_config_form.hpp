#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/workflows/launch_vm.hpp"  // buildConfig and the defaults the empty fields stand for
#include "sdk/models/records.hpp"
#include "tui/widgets/form.hpp"

namespace tavro::cli {

// The seven-field form of a blank VM: "cpu", "memory", "disk", "dataset", "service",
// "save_config" and the "submit" button, 50 columns wide, in the form's stock theme
// with the screen's magenta accent.
tui::Form NewVMConfigForm();
// A form without fields in the same theme (the screen on the paths that skip the form).
tui::Form EmptyVMConfigForm();

// The checks of the numeric fields: "" when `value` is empty or a decimal integer in
// [min, max]; "must be a number" or "must be between <min>-<max>" otherwise.
std::string CheckRange(std::string_view value, int min, int max);

}  // namespace tavro::cli
