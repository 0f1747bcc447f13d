// tavro vm snapshot [VM] --dataset NAME [--json]: the pipeline of the screens' Snapshot VM
// on a dataset of the VM's project, with the database settings found as the screens find
// them (the dataset's listener, then entered ones, then the presets).

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/db_config.hpp"
#include "cli/workflows/project_checks.hpp"
#include "cli/workflows/snapshot.hpp"

namespace tavro::cli::vm {

int SnapshotCommand(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {{"--dataset"}, {"--json", false}});
  if (!parsed) return UsageError("snapshot", parsed.error().Message());
  auto name = parsed->VMName();
  if (!name) return UsageError("snapshot", name.error().Message());
  const auto dataset = parsed->Value("--dataset");
  if (!dataset || dataset->empty()) return UsageError("snapshot", "--dataset NAME is needed");
  auto target = PrepareTarget(*name);
  if (!target) return ReportFor("snapshot", target.error());
  const VMRecord& vm = target->record;
  const LineSink progress = ProgressToStderr();

  auto service = ProjectServiceName(vm.ProjectDir);
  if (!service) return Report(ProjectFailure(service.error()));
  auto config = LoadTavroConfig(vm.ProjectDir);
  if (!config || !config->Datasets.contains(*dataset)) {
    return ReportFor("snapshot", Failure{kExitUsage, fmt::format("dataset {:?} is not in {}", base::TerminalSafe(*dataset),
                                                                 base::JoinPath(vm.ProjectDir, kTavroConfigFile))});
  }
  // Found, the listeners passed over are named among the snapshot's own lines.
  const DBConfigLookup settings = GetDBConfigForDataset(*service, *dataset, vm.ProjectDir);
  if (!settings.found) {
    for (const auto& line : settings.skipped) progress("⚠️  " + line);
    return Report(Failure{
        kExitFailed,
        fmt::format("no database settings for service {}: add a \"db\" listener to dataset {} in {}, or an entry "
                    "for the service to {} (the interface's snapshot form writes one)",
                    base::TerminalSafe(*service), base::TerminalSafe(*dataset),
                    base::JoinPath(vm.ProjectDir, kTavroConfigFile), GetCustomDBConfigPath())});
  }

  progress(fmt::format("Creating snapshot for service: {}, dataset: {}", *service, *dataset));
  SnapshotInputs inputs{.service = *service,
                        .publicID = vm.PublicID,
                        .jobGroupID = vm.JobGroupID,
                        .lastPushedBranch = vm.LastPushedBranch,
                        .dataset = *dataset,
                        .enteredConfig = std::nullopt,
                        .projectDir = vm.ProjectDir};
  auto out = TakeSnapshot(*target->client, inputs, SnapshotDeadlines{}, progress);
  for (const auto& line : out.debugInfo) progress(line);
  if (out.err) return Report(Failure{kExitFailed, fmt::format("Snapshot failed: {}", base::TerminalSafe(out.err->Message()))});
  // The branch is `main` on the Hub now: the next snapshot has nothing to merge.
  if (!vm.LastPushedBranch.empty()) (void)RememberPushedBranch(vm.PublicID, "");
  progress("✓ Snapshot created successfully!");
  const auto& r = out.response;
  if (parsed->Has("--json")) {
    PrintJSON({{"id", vm.PublicID},
               {"service", *service},
               {"dataset", *dataset},
               {"artifact_id", r.ArtifactId},
               {"status", r.Status},
               {"git_hash", r.GitHash},
               {"s3_uri", r.S3Uri}});
  } else {
    fmt::print("Artifact ID: {}\nStatus: {}\n", base::TerminalSafe(r.ArtifactId), base::TerminalSafe(r.Status));
  }
  return kExitOK;
}

}  // namespace tavro::cli::vm
