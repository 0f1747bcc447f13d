// tavro vm state [VM] [-o FILE]: the VM's environment state as JSON, on standard output or
// into FILE.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/project/state_file.hpp"
#include "cli/workflows/advanced_tools.hpp"

namespace tavro::cli::vm {

int StateCommand(const std::vector<std::string>& args) {
  // Both spellings are registered as options that take a value.
  auto parsed = ParseArgs(args, {{"-o"}, {"--output"}});
  if (!parsed) return UsageError("state", parsed.error().Message());
  auto name = parsed->VMName();
  if (!name) return UsageError("state", name.error().Message());
  // When both are given, -o wins and --output is ignored.
  std::optional<std::string> output = parsed->Value("-o");
  if (!output) output = parsed->Value("--output");
  // An empty file name is refused as a usage error before any VM is looked up or the platform is
  // contacted.
  if (output && output->empty()) return UsageError("state", "-o needs a file name");
  auto target = PrepareTarget(*name);
  if (!target) return ReportFor("state", target.error());

  // Progress goes to standard error, so standard output carries only the JSON, or nothing when -o
  // is given.
  ProgressToStderr()("Fetching simulator state...");
  // The state is looked up by the VM's job group id, not by its public id.
  auto state = GetEnvironmentState(*target->client, target->record.JobGroupID);
  if (!state) return Report(Failure{kExitFailed, fmt::format("Failed to get state: {}", base::TerminalSafe(state.error().Message()))});
  auto json = EncodeState(*state);
  if (!json) return Report(Failure{kExitFailed, fmt::format("Error formatting state: {}", json.error())});
  if (!output) {
    fmt::print("{}\n", *json);
    return kExitOK;
  }
  // Replaced in one step: a reader never sees half a state.
  if (auto written = base::WriteFileAtomic(*output, *json + "\n", 0644); !written) {
    // A failed write ends with status 1; no JSON is printed to standard output in its place.
    return Report(Failure{kExitFailed, fmt::format("Error saving state: {}", written.error())});
  }
  // The confirmation goes to standard error, and the file name is made terminal-safe because the
  // user typed it.
  fmt::print(stderr, "Saved to {}\n", base::TerminalSafe(*output));
  return kExitOK;
}

}  // namespace tavro::cli::vm
