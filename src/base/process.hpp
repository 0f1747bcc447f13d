#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tavro::base {

// Searches PATH for an executable named `name` (a name with "/" is checked as it is).
Result<std::string> LookPath(std::string_view name);

// How a child's standard stream is connected.
enum class Stdio {
  kNull,     // /dev/null
  kInherit,  // our own stream
  kPipe,     // a pipe whose other end we hold
};

struct ProcessSpec {
  // args[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> args;
  // Working directory; empty keeps ours.
  std::string dir;
  // Variables set on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kNull;
  Stdio err = Stdio::kNull;
  // Standard error goes wherever standard output goes.
  bool err_to_out = false;
  // The child leads a process group of its own: Kill reaches everything it started
  // (a grandchild holding our pipes included), and the terminal's signals reach none of it.
  bool own_group = false;
};

struct ExitStatus {
  int code = -1;   // exit code when the process exited
  int signal = 0;  // terminating signal, 0 when it exited
  // Set when Run killed the child because its deadline passed.
  std::optional<std::chrono::milliseconds> timed_out;

  bool Success() const { return signal == 0 && code == 0; }
  // "exit status 1", "signal: killed", "timed out after 2m and was killed".
  std::string Text() const;
  // No error on success, else an error with Text().
  Result<void> AsResult() const;
};

// A started child process. Handles are shared (screens are copied values); the child is
// reaped by whoever waits first, and, if nobody waits, in the background once the last
// handle goes, so it never stays a zombie.
class Process {
 public:
  static Result<std::shared_ptr<Process>> Start(const ProcessSpec& spec);
  // Takes charge of a child this process forked by other means than Start, so that it is
  // killed, waited for and reaped like any other. `args` only describes it.
  static std::shared_ptr<Process> Adopt(pid_t pid, std::vector<std::string> args);

  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  const std::vector<std::string>& Args() const { return args_; }

  // Our ends of the pipes (-1 when the stream is not a pipe or was closed).
  int StdinFd() const { return in_fd_; }
  int StdoutFd() const { return out_fd_; }
  int StderrFd() const { return err_fd_; }
  void CloseStdin();
  void CloseStdout();
  void CloseStderr();

  // Sends SIGKILL unless the child has been reaped already; to its whole group when it
  // leads one (ProcessSpec::own_group).
  Result<void> Kill();
  // Waits for the child to end (once; later calls return the same status).
  Result<ExitStatus> Wait();
  // True once the child has ended, reaping it if it has; never blocks. Only for a
  // process nobody else waits for at the same time.
  bool Poll();
  // True when the child has been reaped.
  bool Exited() const;
  // Waits in a background task so that the caller does not block.
  static void ReapInBackground(std::shared_ptr<Process> process);

 private:
  Process() = default;

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::vector<std::string> args_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  struct WaitState;
  std::shared_ptr<WaitState> wait_;
};

// How Run collects output.
enum class Capture {
  kCombined,    // stdout and stderr into `output`, interleaved as written
  kSeparate,    // stdout into `output`, stderr into `error_output`
  kStdoutOnly,  // stdout into `output`, stderr discarded
};

// What Run allows a child whose caller named no deadline of its own. Callers pass the
// deadline that fits their step (seconds for a local probe, minutes for git over the
// network, half an hour and more for work that downloads images).
inline constexpr std::chrono::milliseconds kDefaultRunTimeout = std::chrono::minutes(2);

struct Command {
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::pair<std::string, std::string>> env;
  // Bytes written to the child's stdin, then closed; without it stdin is /dev/null.
  std::optional<std::string> input;
  Capture capture = Capture::kCombined;
  // When the child, and everything it started, is killed; zero leaves only the context.
  std::chrono::milliseconds timeout = kDefaultRunTimeout;
};

struct CommandResult {
  ExitStatus status;
  std::string output;
  std::string error_output;
};

// Runs a command to its end. Fails only when the child cannot be started; a child that
// exits non-zero is a result (check status). The child leads a process group of its own;
// when the command's timeout passes or `ctx` ends, the whole group is killed and the
// status says so. Once the child has ended, what it wrote is read and Run returns, even
// if something it left behind still holds the pipes open.
Result<CommandResult> Run(const Command& command, const Context& ctx = {});

}  // namespace tavro::base
