/*
 * Builds the blank-VM form and the range checks its numeric fields use. NewVMConfigForm and
 * EmptyVMConfigForm both pass through Styled, so a filled form and an empty one share the same
 * width, help, error display and magenta theme.
 */
#include "cli/screens/vm_config_form.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/components/palette.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {
namespace {

constexpr int kBlankFormWidth = 50;

// Only the focused styles get the magenta accent; fields without focus keep the stock look.
tui::FormTheme VMConfigTheme() {
  tui::FormTheme theme = tui::FormTheme::Stock();
  theme.focused.base = theme.focused.base.BorderForeground(vmMagenta);
  theme.focused.title = theme.focused.title.Foreground(vmMagenta);
  theme.focused.text_cursor = theme.focused.text_cursor.Foreground(vmMagenta);
  theme.focused.prompt = theme.focused.prompt.Foreground(vmMagenta);
  return theme;
}

// Takes the form by value and returns it styled, so any form, with or without fields, can be
// passed in.
tui::Form Styled(tui::Form form) {
  form.SetWidth(kBlankFormWidth);
  form.SetShowHelp(true);
  form.SetShowErrors(true);
  form.SetTheme(VMConfigTheme());
  return form;
}

// The bounds are captured by value, so each validator keeps its own range after Range returns.
tui::Validator Range(int min, int max) {
  return [min, max](std::string_view value) { return CheckRange(value, min, max); };
}

}  // namespace

std::string CheckRange(std::string_view value, int min, int max) {
  // An empty value passes, so a cleared field shows no error here.
  if (value.empty()) return "";
  long long n = 0;
  if (!base::ParseInt(value, n)) return "must be a number";
  // Example: memory "4097" checked with Range(128, 4096) gives "must be between 128-4096", while
  // "abc" fails earlier with "must be a number".
  if (n < min || n > max) return fmt::format("must be between {}-{}", min, max);
  return "";
}

tui::Form NewVMConfigForm() {
  using tui::FormField;
  // The three numeric fields start at the default values, while dataset and service start empty
  // and show only placeholders. The submit confirm has an empty negative label, so only "Create!"
  // is offered.
  return Styled(tui::Form({
      FormField::Input("cpu")
          .Title("CPU Count")
          .Description("Number of virtual CPU cores (1-2)")
          .Value(std::to_string(kDefaultCpus))
          .Validate(Range(1, 2)),
      FormField::Input("memory")
          .Title("Memory (MB)")
          .Description("Amount of RAM in megabytes (128-4096)")
          .Value(std::to_string(kDefaultMemoryMB))
          .Validate(Range(128, 4096)),
      FormField::Input("disk")
          .Title("Disk Space (MB)")
          .Description("Amount of disk space in megabytes (1024-102400)")
          .Value(std::to_string(kDefaultDiskMB))
          .Validate(Range(1024, 102400)),
      FormField::Input("dataset")
          .Title("Dataset Name")
          .Description("Name for the dataset in tavro-config.yml")
          .Placeholder("base"),
      FormField::Input("service")
          .Title("Service Name")
          .Description("Name of the service (e.g., my-app, api-service)")
          .Placeholder("my-service"),
      FormField::Confirm("save_config")
          .Title("Save Configuration")
          .Description("Save this configuration to tavro-config.yml?")
          .Affirmative("Yes")
          .Negative("No")
          .Selected(false),
      FormField::Confirm("submit")
          .Title("Create VM")
          .Description("Press enter to create the virtual machine")
          .Affirmative("Create!")
          .Negative(""),
  }));
}

tui::Form EmptyVMConfigForm() { return Styled(tui::Form()); }

}  // namespace tavro::cli
