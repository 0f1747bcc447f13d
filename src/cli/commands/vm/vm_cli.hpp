#pragma once

// `tavro vm <verb>`: every VM action of the screens as a plain command, for scripts and
// CI jobs. Progress goes to standard error (plain lines), results to standard output
// (`--json`: one JSON object or array and nothing else). Exit status: 0 success, 1
// failure, 2 usage error, 3 VM not found or gone.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/workflows/progress.hpp"
#include "cli/workflows/project_checks.hpp"

namespace tavro::cli::vm {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;

// What ended a command early, and the exit status it ends with.
struct Failure {
  int status = kExitFailed;
  std::string message;
};

// One verb of `tavro vm`, one file each under this folder.
struct Subcommand {
  const char* name;
  const char* usage;    // the synopsis line
  const char* summary;  // one line for the help
  int (*run)(const std::vector<std::string>& args);
};
const std::vector<Subcommand>& Subcommands();

// `args`: what followed "vm".
int Run(const std::vector<std::string>& args);

// The help of `tavro vm`, exit codes included.
std::string HelpText();

// "tavro vm <verb>: <message>" and the verb's synopsis on standard error; returns 2.
int UsageError(const std::string& verb, const std::string& message);
// "tavro: <message>" on standard error; returns `failure.status`.
int Report(const Failure& failure);
// The same for `tavro vm <verb>`, whose usage follows a usage error.
int ReportFor(const std::string& verb, const Failure& failure);
// A failed check of the VM's project: its line and, below it, what to do (status 1).
Failure ProjectFailure(const ProjectCheckFailure& failure);

// Progress lines on standard error, with control characters made visible: a server's
// text never moves the cursor of a terminal that reads them.
LineSink ProgressToStderr();

// One JSON value on standard output, indented, then a newline.
void PrintJSON(const nlohmann::ordered_json& value);

int ListCommand(const std::vector<std::string>& args);
int LaunchCommand(const std::vector<std::string>& args);
int SSHCommand(const std::vector<std::string>& args);
int StartServiceCommand(const std::vector<std::string>& args);
int WorkerCommand(const std::vector<std::string>& args);
int SnapshotCommand(const std::vector<std::string>& args);
int CheckpointCommand(const std::vector<std::string>& args);
int TunnelCommand(const std::vector<std::string>& args);
int StateCommand(const std::vector<std::string>& args);
int KeepaliveCommand(const std::vector<std::string>& args);
int CloseCommand(const std::vector<std::string>& args);

}  // namespace tavro::cli::vm
