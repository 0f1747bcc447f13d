// tavro vm launch: a VM from a dataset of tavro-config.yml, a blank one, or an artifact,
// through the same phases as the screens; returns once it is ready for SSH.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/interrupts.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/commands/vm/vm_json.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/workflows/launch_vm.hpp"
#include "cli/workflows/registry_login.hpp"

namespace tavro::cli::vm {
namespace {

// Specs without false take a value; --blank and --json are switches.
const std::vector<FlagSpec> kFlags = {
    {"--dataset"}, {"--blank", false}, {"--cpus"},    {"--memory"},    {"--disk"},
    {"--dataset-name"}, {"--service"}, {"--artifact"}, {"--version"}, {"--json", false},
};

// The launch the flags describe, or the usage error.
std::expected<VMLaunchSpec, std::string> BlankSpec(const ParsedArgs& args) {
  // The slots are, in order, CPUs, memory in MB and disk in MB; a flag that is given replaces the
  // slot with the same index in limits, after its range check.
  int resources[3] = {kDefaultCpus, kDefaultMemoryMB, kDefaultDiskMB};
  const struct {
    const char* flag;
    int min, max;
  } limits[3] = {{"--cpus", 1, 64}, {"--memory", 256, 1048576}, {"--disk", 1024, 10485760}};
  for (int i = 0; i < 3; ++i) {
    // For example "--memory 128" fails with the message that --memory wants a number from 256 to
    // 1048576, and the launch never starts.
    if (auto text = args.Value(limits[i].flag)) {
      auto n = ParseNumber(limits[i].flag, *text, limits[i].min, limits[i].max);
      if (!n) return std::unexpected(n.error().Message());
      resources[i] = *n;
    }
  }
  VMLaunchSpec spec;
  spec.config = buildConfig(std::nullopt, resources[0], resources[1], resources[2]);
  // value_or only covers an absent flag: "--dataset-name=" still yields "", which the check below
  // rejects.
  spec.dataset = args.Value("--dataset-name").value_or("base");
  spec.service = args.Value("--service").value_or("");
  if (spec.dataset.empty()) return std::unexpected("--dataset-name must not be empty");
  return spec;
}

// The failure's status tells the caller how to report it: kExitUsage for a dataset name missing
// from the config (shown as a usage error), kExitFailed when the file cannot be loaded.
std::expected<VMLaunchSpec, Failure> DatasetSpec(const std::string& dataset) {
  auto config = LoadTavroConfig();
  if (!config) {
    return std::unexpected(Failure{kExitFailed, fmt::format("failed to load tavro-config.yml: {}",
                                                            base::TerminalSafe(config.error().Message()))});
  }
  const auto found = config->Datasets.find(dataset);
  if (found == config->Datasets.end()) {
    std::string names;
    // The known names are joined with ", " in the map's order; an empty list reads "none".
    for (const auto& [name, _] : config->Datasets) names += (names.empty() ? "" : ", ") + base::TerminalSafe(name);
    return std::unexpected(Failure{kExitUsage, fmt::format("dataset {:?} is not in tavro-config.yml (it has: {})",
                                                           base::TerminalSafe(dataset), names.empty() ? "none" : names)});
  }
  VMLaunchSpec spec;
  spec.config = found->second;
  spec.dataset = dataset;
  spec.service = config->Service;
  return spec;
}

// ctrl+c before the platform has named the VM would leave a VM nobody recorded: the first
// one waits for the name (as the screens do), a second one quits at once. Once it is
// named, the VM is recorded and quitting leaves it to `tavro vm close`.
void WatchInterrupts(const std::atomic<bool>& answered) {
  // The thread is detached and holds answered by reference, so the caller must pass an object that
  // outlives LaunchCommand; the caller's is static.
  std::thread([&answered] {
    bool warned = false;
    while (true) {
      // This works only because the signals were blocked beforehand, so they queue for sigwait
      // instead of killing the process.
      const int signal = WaitForInterrupt();
      if (answered.load() || warned) {
        fmt::print(stderr, "tavro: interrupted; a VM already created stays recorded: tavro vm list, tavro vm close\n");
        std::fflush(nullptr);
        // _Exit runs no destructors or atexit handlers, so the fflush above is what pushes out
        // buffered output first.
        std::_Exit(InterruptedStatus(signal));
      }
      // The first interrupt before the VM is named only warns; the loop then quits on the next
      // one.
      warned = true;
      fmt::print(stderr, "Waiting for the VM's identifier so that it can be recorded before quitting... "
                         "(interrupt again to quit at once)\n");
    }
  }).detach();
}

}  // namespace

int LaunchCommand(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, kFlags);
  if (!parsed) return UsageError("launch", parsed.error().Message());
  if (!parsed->positionals.empty() || parsed->sawDashDash) return UsageError("launch", "takes no positional words");
  // Each Has counts as 0 or 1, so the sum is the number of launch ways given.
  const int ways = parsed->Has("--dataset") + parsed->Has("--blank") + parsed->Has("--artifact");
  if (ways != 1) return UsageError("launch", "name exactly one of --dataset, --blank and --artifact");
  // Resource and naming flags describe only a blank VM, so they are refused with the other ways.
  for (const char* flag : {"--cpus", "--memory", "--disk", "--dataset-name", "--service"}) {
    if (parsed->Has(flag) && !parsed->Has("--blank")) return UsageError("launch", fmt::format("{} goes with --blank", flag));
  }
  if (parsed->Has("--version") && !parsed->Has("--artifact")) return UsageError("launch", "--version goes with --artifact");

  // Blocked before the client is made and before the watcher or any other thread starts, so every
  // thread inherits the mask.
  BlockInterrupts();
  auto client = ClientFromEnvironment();
  if (!client) return Report(client.error());
  VMLaunchSpec spec;
  if (parsed->Has("--blank")) {
    auto blank = BlankSpec(*parsed);
    if (!blank) return UsageError("launch", blank.error());
    spec = std::move(*blank);
  } else if (auto dataset = parsed->Value("--dataset")) {
    auto fromConfig = DatasetSpec(*dataset);
    if (!fromConfig) {
      return fromConfig.error().status == kExitUsage ? UsageError("launch", fromConfig.error().message)
                                                     : Report(fromConfig.error());
    }
    spec = std::move(*fromConfig);
  } else {
    // Reached only when --artifact was the single way given; as a valued flag it is in values, so
    // the dereference always has a value.
    auto artifact = FindArtifact(**client, *parsed->Value("--artifact"), parsed->Value("--version"));
    // An artifact that cannot be found ends with kExitNotFound.
    if (!artifact) return Report(Failure{kExitNotFound, base::TerminalSafe(artifact.error().Message())});
    spec = ArtifactLaunchSpec(*artifact);
  }
  // An unreadable current directory leaves the project directory empty.
  spec.projectDir = base::CurrentDir().value_or("");

  // Static so that the detached watcher's reference stays valid. Its address goes to
  // LaunchVMToReady, and its value decides whether the watcher quits at the first interrupt.
  static std::atomic<bool> answered{false};
  WatchInterrupts(answered);
  const LineSink progress = ProgressToStderr();
  auto ready = LaunchVMToReady(*client, spec, progress, &answered);
  if (!ready) return Report(Failure{kExitFailed, base::TerminalSafe(ready.error().Message())});
  // As when its screen opens: Docker on the VM logged into the registry. A VM without it
  // still runs; the line says why.
  progress("🔐 Authenticating Docker with AWS ECR...");
  // A failed registry login is only reported as a progress line; the command still succeeds and
  // prints the VM.
  if (auto login = LoginRegistryOnVM(ready->SSHConfigPath, ready->SSHHost); !login) {
    progress(fmt::format("⚠️  ECR authentication failed: {}", login.error()));
  } else {
    progress("✓ Successfully authenticated Docker with AWS ECR (valid for 12 hours)");
  }
  // Standard output holds only the JSON object or the two ready lines.
  if (parsed->Has("--json")) {
    PrintJSON(VMJSON(*ready));
  } else {
    fmt::print("VM {} ({}) is ready.\nSSH: ssh -F {} {}\n", base::TerminalSafe(ready->PublicID),
               base::TerminalSafe(ready->Alias), ready->SSHConfigPath, ready->SSHHost);
  }
  return kExitOK;
}

}  // namespace tavro::cli::vm
