/*
 * Dispatches `tavro vm <verb>` through a single table of subcommands, and that same table also
 * builds the help text and the synopsis in usage errors. Each command returns an exit status,
 * either directly or by passing a Failure to Report or ReportFor. Those functions print to
 * standard error and return the status the Failure carries. Progress lines also go to standard
 * error, while results and JSON go to standard output.
 */
#include "cli/commands/vm/vm_cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/strings.hpp"

namespace tavro::cli::vm {

// A function-local static is built once, on the first call, and that initialization is
// thread-safe; the order of its entries is the order shown in the help.
const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> kAll = {
      {"list", "tavro vm list [--json] [-q]", "the VMs tavro recorded and has not seen deleted", ListCommand},
      {"launch",
       "tavro vm launch [--dataset NAME | --blank [--cpus N --memory MB --disk MB --dataset-name NAME --service NAME]"
       " | --artifact ID [--version V]] [--json]",
       "launch a VM and wait until it is ready for SSH", LaunchCommand},
      {"ssh", "tavro vm ssh [VM] [-- COMMAND...]", "a shell (or COMMAND) on the VM", SSHCommand},
      {"start-service", "tavro vm start-service [VM] [--json]",
       "push the project's tree to a new Hub branch and start its services on the VM", StartServiceCommand},
      {"worker", "tavro vm worker [VM] [--json]", "start the Tavro worker and wait for its setup", WorkerCommand},
      {"snapshot", "tavro vm snapshot [VM] --dataset NAME [--json]", "snapshot the VM as a dataset", SnapshotCommand},
      {"checkpoint", "tavro vm checkpoint [VM] [--json]", "checkpoint the VM", CheckpointCommand},
      {"tunnel", "tavro vm tunnel [VM] REMOTE_PORT [--local-port N]",
       "a local port to a VM port, until interrupted", TunnelCommand},
      {"state", "tavro vm state [VM] [-o FILE]", "the VM's environment state as JSON", StateCommand},
      {"keepalive", "tavro vm keepalive [VM]", "send heartbeats until interrupted", KeepaliveCommand},
      {"close", "tavro vm close [VM | --all] [--json]", "delete the VM and everything tavro made for it",
       CloseCommand},
  };
  return kAll;
}

std::string HelpText() {
  std::string out =
      "Manage VMs without the interactive interface.\n\n"
      "Usage:\n";
  for (const auto& sub : Subcommands()) out += fmt::format("  {}\n", sub.usage);
  out += "\nCommands:\n";
  // Names are left-aligned in 15 columns: "start-service", at 13 characters, gets two spaces
  // before its summary.
  for (const auto& sub : Subcommands()) out += fmt::format("  {:<15}{}\n", sub.name, sub.summary);
  out +=
      "\nVM is a VM id or alias. Left out: the VM launched from the current directory, or\n"
      "the only VM recorded. Progress goes to standard error, results to standard output;\n"
      "--json prints one JSON object and nothing else on standard output.\n"
      "\nExit status:\n"
      "  0  success\n"
      "  1  failure\n"
      "  2  usage error (unknown flag, missing value, VM not named when several fit)\n"
      "  3  VM not found, or no longer existing on the platform\n";
  return out;
}

int UsageError(const std::string& verb, const std::string& message) {
  std::string usage = "tavro vm <command> ...";
  // The loop has no break; with distinct names in the table, at most one entry matches, and an
  // unknown or empty verb keeps the generic synopsis.
  for (const auto& sub : Subcommands()) {
    if (verb == sub.name) usage = sub.usage;
  }
  const std::string who = verb.empty() ? "tavro vm" : "tavro vm " + base::TerminalSafe(verb);
  fmt::print(stderr, "{}: {}\nUsage: {}\n", who, message, usage);
  return kExitUsage;
}

int Report(const Failure& failure) {
  fmt::print(stderr, "tavro: {}\n", failure.message);
  return failure.status;
}

int ReportFor(const std::string& verb, const Failure& failure) {
  // Usage failures, such as a VM name that fits several records, get the verb's synopsis; every
  // other failure is printed plainly with its own status.
  return failure.status == kExitUsage ? UsageError(verb, failure.message) : Report(failure);
}

Failure ProjectFailure(const ProjectCheckFailure& failure) {
  std::vector<std::string> lines;
  // Each line is made terminal-safe on its own before the lines are joined with newlines.
  for (const auto& line : failure.Lines()) lines.push_back(base::TerminalSafe(line));
  return Failure{kExitFailed, base::Join(lines, "\n")};
}

LineSink ProgressToStderr() {
  return [](std::string line) {
    fmt::print(stderr, "{}\n", base::TerminalSafe(line));
    // The flush after each line lets a reader watching standard error see progress as it happens.
    std::fflush(stderr);
  };
}

void PrintJSON(const nlohmann::ordered_json& value) {
  // The indent is 2 spaces and non-ASCII text is not escaped; invalid UTF-8 is replaced with
  // U+FFFD instead of throwing.
  fmt::print("{}\n", value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  std::fflush(stdout);
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    UsageError("", "a command is needed");
    fmt::print(stderr, "\n{}", HelpText());
    return kExitUsage;
  }
  const std::string& verb = args[0];
  // Help asked for explicitly goes to standard output with status 0; help that follows an error
  // goes to standard error with status 2.
  if (verb == "--help" || verb == "-h" || verb == "help") {
    fmt::print("{}", HelpText());
    return kExitOK;
  }
  for (const auto& sub : Subcommands()) {
    // Example: args ["ssh", "web"] runs SSHCommand(["web"]), whose status becomes the exit status.
    if (verb == sub.name) return sub.run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  // The unknown verb is quoted and made terminal-safe, because it is exactly what the user typed.
  UsageError("", fmt::format("unknown command {:?}", base::TerminalSafe(verb)));
  fmt::print(stderr, "\n{}", HelpText());
  return kExitUsage;
}

}  // namespace tavro::cli::vm
