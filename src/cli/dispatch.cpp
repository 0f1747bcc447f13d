#include "cli/dispatch.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/strings.hpp"
#include "cli/app/run.hpp"
#include "cli/commands/clone.hpp"
#include "cli/commands/completion.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/commands/credentials.hpp"
#include "cli/components/version.hpp"
#include "cli/utils/logger.hpp"

namespace tavro::cli {

const char* const kHelpText =
    "Tavro CLI - Manage Tavro environments and simulators\n\n"
    "Usage:\n"
    "  tavro [command] [options]\n\n"
    "Commands:\n"
    "  clone <service>    Clone a service from Tavro Hub to local machine\n"
    "  credentials        Display your Tavro Hub credentials\n"
    "  vm <command>       Launch, use and close VMs from scripts (tavro vm --help)\n"
    "  completion <shell> Print the completion script for bash, zsh or fish\n"
    "  --version, -v      Show version information\n"
    "  --help, -h         Show this help message\n\n"
    "Interactive Mode:\n"
    "  Run 'tavro' without any commands to start the interactive TUI\n\n"
    "Examples:\n"
    "  tavro clone espocrm          # Clone the espocrm service\n"
    "  tavro credentials            # Show your Hub credentials\n"
    "  tavro vm launch --dataset base --json   # A VM for a script\n"
    "  tavro                        # Start interactive mode\n\n"
    "Exit status:\n"
    "  0 success, 1 failure, 2 usage error, 3 VM not found or gone (the vm commands);\n"
    "  the interactive mode ends with 0, or 1 when it cannot run.\n";

int Dispatch(const std::vector<std::string>& args) {
  const std::string first = args.empty() ? std::string() : args[0];

  if (first == "--help" || first == "-h" || first == "help") {
    fmt::print("{}", kHelpText);
    return 0;
  }
  if (first == "--version" || first == "-v") {
    fmt::print("Tavro CLI version {}\n", Version);
    fmt::print("Git commit: {}\n", GitCommit);
    fmt::print("Built: {}\n", BuildTime);
    return 0;
  }
  if (first == "clone") {
    if (args.size() < 2) {
      fmt::print("Usage: tavro clone <service>\n");
      fmt::print("Example: tavro clone espocrm\n");
      return 1;
    }
    if (auto r = cloneService(args[1]); !r) {
      fmt::print("Error cloning service: {}\n", base::TerminalSafe(r.error().Message()));
      return 1;
    }
    return 0;
  }
  if (first == "vm") return vm::Run(std::vector<std::string>(args.begin() + 1, args.end()));
  if (first == "completion") return RunCompletion(std::vector<std::string>(args.begin() + 1, args.end()));
  if (first == "credentials") {
    if (auto r = showCredentials(); !r) {
      fmt::print("Error fetching credentials: {}\n", base::TerminalSafe(r.error().Message()));
      return 1;
    }
    return 0;
  }

  if (auto logger = InitLogger(); !logger) {
    fmt::print("Warning: failed to initialize logger: {}\n", logger.error());
  }
  std::fflush(stdout);
  if (auto run = RunInteractive(); !run) {
    fmt::print("could not run program: {}\n", base::TerminalSafe(run.error().Message()));
    std::fflush(nullptr);
    std::quick_exit(1);
  }
  // Work a screen started may still run on a detached worker (a VM creation the user
  // quit out of, a request waiting for its answer). A normal exit would run the
  // libraries' exit-time clean-ups (TLS, the HTTP stack) under that worker's feet and
  // crash it; with the terminal restored and the log written unbuffered, nothing is left
  // to clean up, so the process ends without them.
  std::fflush(nullptr);
  std::quick_exit(0);
}

}  // namespace tavro::cli
