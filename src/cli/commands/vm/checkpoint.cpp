// tavro vm checkpoint [VM] [--json]: the advanced menu's Create Checkpoint.

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/workflows/project_checks.hpp"
#include "cli/workflows/snapshot.hpp"

namespace tavro::cli::vm {

int CheckpointCommand(const std::vector<std::string>& args) {
  // Only the --json switch is accepted; any positional word is the VM.
  auto parsed = ParseArgs(args, {{"--json", false}});
  if (!parsed) return UsageError("checkpoint", parsed.error().Message());
  auto name = parsed->VMName();
  if (!name) return UsageError("checkpoint", name.error().Message());
  // Usage errors are all settled before this point, so a bad command line never reaches the VM or
  // the network.
  auto target = PrepareTarget(*name);
  if (!target) return ReportFor("checkpoint", target.error());
  const VMRecord& vm = target->record;
  const LineSink progress = ProgressToStderr();

  auto service = ProjectServiceName(vm.ProjectDir);
  if (!service) return Report(ProjectFailure(service.error()));
  progress(fmt::format("Creating checkpoint for service: {}...", *service));
  CheckpointInputs inputs{.service = *service, .publicID = vm.PublicID};
  // An empty recorded dataset leaves inputs.dataset at its default instead of passing "".
  if (!vm.Dataset.empty()) inputs.dataset = vm.Dataset;
  // Only the request deadline of a default SnapshotDeadlines applies here.
  auto created = TakeCheckpoint(*target->client, inputs, SnapshotDeadlines{}.request, progress);
  if (!created) {
    return Report(Failure{kExitFailed, fmt::format("Checkpoint failed: {}", base::TerminalSafe(created.error().Message()))});
  }
  progress("✓ Checkpoint created successfully!");
  // Progress goes to the progress sink, so standard output holds only the JSON object or the two
  // plain lines.
  if (parsed->Has("--json")) {
    PrintJSON({{"id", vm.PublicID},
               {"service", *service},
               {"artifact_id", created->ArtifactId},
               {"status", created->Status},
               {"s3_uri", created->S3Uri}});
  } else {
    fmt::print("Artifact ID: {}\nStatus: {}\n", base::TerminalSafe(created->ArtifactId),
               base::TerminalSafe(created->Status));
  }
  return kExitOK;
}

}  // namespace tavro::cli::vm
