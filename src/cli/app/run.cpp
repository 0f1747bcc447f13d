#include "cli/app/run.hpp"

#include <fmt/format.h>

#include "cli/app/exit_lines.hpp"
#include "cli/app/model.hpp"
#include "tui/program.hpp"

namespace tavro::cli {

base::Result<void> RunInteractive() {
  auto model = newModel();
  if (!model) return base::Fail(model.error());
  // No options: drawn inline in the normal screen buffer, no mouse.
  tui::Program program(*model);
  model->SetPrinter(program.Printer());
  model->SetSender(program.Sender());
  auto ran = program.Run();
  if (!ran) return ran;
  // Below the last frame, with the terminal already given back.
  for (const auto& line : StillRunningLines(LoadVMRecords().records, model->VMsHeld())) fmt::print("{}\n", line);
  return {};
}

}  // namespace tavro::cli
