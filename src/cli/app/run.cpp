#include "cli/app/run.hpp"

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
  return program.Run();
}

}  // namespace tavro::cli
