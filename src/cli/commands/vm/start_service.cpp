// tavro vm start-service [VM] [--json]: the VM's project pushed to a new Hub branch and its
// compose services started on the VM, as the screen's Start Service.

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/workflows/hub_branch.hpp"
#include "cli/workflows/project_checks.hpp"

namespace tavro::cli::vm {

// Without --json, standard output carries only the "Repository:" and "Branch:" lines, and progress
// goes to standard error, so a script can read the result alone.
int StartServiceCommand(const std::vector<std::string>& args) {
  // Only --json is accepted, as a flag without a value; any VM name stays a positional for VMName
  // to check.
  auto parsed = ParseArgs(args, {{"--json", false}});
  if (!parsed) return UsageError("start-service", parsed.error().Message());
  auto name = parsed->VMName();
  if (!name) return UsageError("start-service", name.error().Message());
  auto target = PrepareTarget(*name);
  if (!target) return ReportFor("start-service", target.error());
  const VMRecord& vm = target->record;
  const LineSink progress = ProgressToStderr();

  // The project in the VM's recorded directory must name a service and a dataset; a failed check
  // is returned as its lines, made terminal-safe, with status 1.
  auto project = ServiceAndDataset(vm.ProjectDir, vm.Dataset, CheckOrder::kServiceFirst);
  if (!project) return Report(ProjectFailure(project.error()));
  progress("Starting service: " + project->service);
  // The service is started over the VM's SSH host and SSH config file, with the project read from
  // its recorded directory.
  auto started = RunStartService(*target->client, project->service, project->dataset, vm.SSHHost, vm.SSHConfigPath,
                                 vm.ProjectDir);
  if (!started) {
    progress("❌ Failed to start service");
    return Report(Failure{kExitFailed, base::TerminalSafe(started.error().Message())});
  }
  (void)RememberPushedBranch(vm.PublicID, started->branchName);
  progress("✓ Service started successfully!");
  // Each service line goes to standard error in both modes; with --json the same lines also appear
  // in the "services" array.
  for (const auto& line : started->servicesInfo) progress(line);
  if (parsed->Has("--json")) {
    PrintJSON({{"id", vm.PublicID},
               {"service", project->service},
               {"repository", started->repoURL},
               {"branch", started->branchName},
               {"services", started->servicesInfo}});
  } else {
    fmt::print("Repository: {}\nBranch: {}\n", base::TerminalSafe(started->repoURL), started->branchName);
  }
  return kExitOK;
}

}  // namespace tavro::cli::vm
