// tavro vm worker [VM] [--json]: the Tavro worker started and followed to the end of its
// setup, as the screen's Start Tavro Worker.

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/workflows/project_checks.hpp"
#include "cli/workflows/worker.hpp"

namespace tavro::cli::vm {

// With --json, standard output gets a single object; otherwise it gets one "Worker ready" line,
// and every progress line goes to standard error.
int WorkerCommand(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {{"--json", false}});
  if (!parsed) return UsageError("worker", parsed.error().Message());
  auto name = parsed->VMName();
  if (!name) return UsageError("worker", name.error().Message());
  auto target = PrepareTarget(*name);
  if (!target) return ReportFor("worker", target.error());
  const VMRecord& vm = target->record;
  const LineSink progress = ProgressToStderr();

  // The project's dataset is checked before its service, and a failed check ends the command with
  // status 1 and the check's lines.
  auto project = ServiceAndDataset(vm.ProjectDir, vm.Dataset, CheckOrder::kDatasetFirst);
  if (!project) return Report(ProjectFailure(project.error()));
  progress(fmt::format("Starting Tavro worker for service: {}, dataset: {}", project->service, vm.Dataset));
  // The worker is given both the VM's recorded dataset and the dataset found in the project.
  auto started = StartTavroWorker(*target->client, vm.PublicID, project->service, vm.Dataset, project->dataset, {});
  if (!started) {
    return Report(Failure{kExitFailed, fmt::format("Worker start failed: {}", base::TerminalSafe(started.error().Message()))});
  }
  progress("✓ Worker start initiated!");
  progress("   Status: " + started->Status);
  progress("   Monitoring progress via correlation ID: " + started->CorrelationId);
  // The worker is followed by the correlation id returned at start, and "setup complete" is
  // printed only after that call succeeds; its failure uses the same "Worker start failed" prefix
  // as a failed start.
  if (auto done = FollowTavroWorker(*target->client, started->CorrelationId); !done) {
    return Report(Failure{kExitFailed, fmt::format("Worker start failed: {}", base::TerminalSafe(done.error().Message()))});
  }
  progress("✓ Worker setup complete!");
  if (parsed->Has("--json")) {
    // The "status" key holds the status returned when the worker started, not the status at the
    // end of setup.
    PrintJSON({{"id", vm.PublicID},
               {"service", project->service},
               {"dataset", vm.Dataset},
               {"status", started->Status},
               {"correlation_id", started->CorrelationId}});
  } else {
    fmt::print("Worker ready (correlation id {})\n", base::TerminalSafe(started->CorrelationId));
  }
  return kExitOK;
}

}  // namespace tavro::cli::vm
