/*
 * Starts child processes with posix_spawn and manages them. Start wires the standard streams to
 * /dev/null, our own, or O_CLOEXEC pipes; builds the environment; resets signal state; and returns
 * a shared Process. Each handle's WaitState is shared with any background reaper thread, so
 * exactly one thread calls the blocking waitpid and the others read the stored status. Run drives
 * a poll loop: it feeds stdin, collects output, and checks the deadline and Poll between short
 * ticks. It then drains what is left, closes our ends and calls Wait.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"

// The parent's environment, which Start copies into the child's unless spec.env overrides an
// entry.
extern char** environ;

namespace tavro::base {

// Shared through a shared_ptr so a detached reaper thread can outlive its Process. `waiting` marks
// that one thread has claimed the blocking waitpid; `reaped` marks `status` as final; `cv` wakes
// those waiting for it.
struct Process::WaitState {
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  bool reaped = false;
  ExitStatus status;
};

namespace {

// stat follows links. Any execute bit counts, not only ours, and a directory never qualifies.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// A status that is neither an exit nor a signal leaves code -1 and signal 0.
ExitStatus FromWaitStatus(int ws) {
  ExitStatus s;
  if (WIFEXITED(ws)) {
    s.code = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    s.signal = WTERMSIG(ws);
  }
  return s;
}

// Resetting to -1 makes later closes harmless, as when the destructor follows explicit CloseStd*
// calls.
void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Signals whose disposition our program may change (the terminal UI handles some);
// children always start with the defaults.
constexpr int kResetSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGTSTP, SIGTTIN,
                                 SIGTTOU, SIGCHLD, SIGWINCH, SIGCONT, SIGUSR1, SIGUSR2, SIGALRM};

// "2m", "30s", "1500ms".
std::string DurationText(std::chrono::milliseconds d) {
  // 120000 gives "2m", 90000 gives "90s" (not whole minutes), 1500 gives "1500ms", and 0 gives
  // "0ms".
  const auto ms = d.count();
  if (ms > 0 && ms % 60000 == 0) return fmt::format("{}m", ms / 60000);
  if (ms > 0 && ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}ms", ms);
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  const std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return n;
    return Fail(Error(fmt::format("\"{}\": executable file not found", n), ENOENT));
  }
  if (!n.empty()) {
    const char* path = std::getenv("PATH");
    for (const auto& dir : Split(path != nullptr ? path : "", ":")) {
      // An empty PATH entry means the working directory. "./" is kept so that the result stays a
      // path for posix_spawn, which does no search of its own.
      const std::string candidate = JoinPath(dir.empty() ? "." : dir, n);
      if (IsExecutableFile(candidate)) return dir.empty() ? "./" + n : candidate;
    }
  }
  return Fail(Error(fmt::format("\"{}\": executable file not found in PATH", n), ENOENT));
}

std::string ExitStatus::Text() const {
  // A deadline kill is reported as such, ahead of the SIGKILL it caused.
  if (timed_out) return fmt::format("timed out after {} and was killed", DurationText(*timed_out));
  if (signal != 0) {
    // sigabbrev_np gives the name without "SIG", e.g. "HUP", shown as "signal: hup".
    const char* name = sigabbrev_np(signal);
    std::string lower = name != nullptr ? ToLowerASCII(name) : std::to_string(signal);
    if (signal == SIGKILL) lower = "killed";
    if (signal == SIGTERM) lower = "terminated";
    return "signal: " + lower;
  }
  return fmt::format("exit status {}", code);
}

Result<void> ExitStatus::AsResult() const {
  if (Success()) return {};
  return Fail(Error(Text()));
}

Result<std::shared_ptr<Process>> Process::Start(const ProcessSpec& spec) {
  if (spec.args.empty()) return Fail(Error("start process: no program given"));
  auto program = LookPath(spec.args[0]);
  if (!program) return Fail(program.error());

  // Our ends are close-on-exec so they never leak into the child. dup2 into 0, 1 or 2 clears that
  // flag on the copy. No stderr pipe is made when stderr follows stdout.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  if ((spec.in == Stdio::kPipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (spec.out == Stdio::kPipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (spec.err == Stdio::kPipe && !spec.err_to_out && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    // errno is saved before close_all, whose close calls may change it.
    const int err = errno;
    close_all();
    return Fail(ErrnoError("pipe", err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto connect = [&](Stdio mode, int pipe_end, int target, int flags) {
    switch (mode) {
      case Stdio::kNull:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
        break;
      case Stdio::kPipe:
        posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
        break;
      case Stdio::kInherit:
        break;
    }
  };
  connect(spec.in, in_pipe[0], 0, O_RDONLY);
  connect(spec.out, out_pipe[1], 1, O_WRONLY);
  // File actions run in order, so this dup2 copies whatever stdout already became: the pipe,
  // /dev/null or ours.
  if (spec.err_to_out) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    connect(spec.err, err_pipe[1], 2, O_WRONLY);
  }
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  sigemptyset(&mask);
  // The child starts with no signals blocked, whatever mask the spawning thread has.
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : kResetSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.own_group) {
    // Group 0 makes the child's own pid the group id, which Kill relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    bool overridden = false;
    // Keys compare up to the first '='. For example, parent PATH=/bin with spec {PATH, /x} leaves
    // only PATH=/x. Duplicates within spec.env are all appended.
    for (const auto& [k, v] : spec.env) overridden = overridden || k == key;
    if (!overridden) env_strings.emplace_back(entry);
  }
  for (const auto& [k, v] : spec.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // A copy, because argv needs mutable char* into strings that live until the spawn.
  std::vector<std::string> args = spec.args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends belong to the child now.
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  if (rc != 0) {
    // Closes our ends. The child's ends were closed just above.
    close_all();
    std::string what = "start " + *program;
    // A failed addchdir also shows as ENOENT. Checking the directory tells that case apart from a
    // missing program.
    if (!spec.dir.empty() && rc == ENOENT && !IsDir(spec.dir)) what = "chdir " + spec.dir;
    return Fail(ErrnoError(what, rc));
  }

  // new rather than make_shared, because the constructor is private.
  std::shared_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->own_group_ = spec.own_group;
  p->args_ = spec.args;
  p->in_fd_ = in_pipe[1];
  p->out_fd_ = out_pipe[0];
  p->err_fd_ = err_pipe[0];
  p->wait_ = std::make_shared<WaitState>();
  return p;
}

// No pipes and no group, so Kill signals only `pid`.
std::shared_ptr<Process> Process::Adopt(pid_t pid, std::vector<std::string> args) {
  std::shared_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->args_ = std::move(args);
  p->wait_ = std::make_shared<WaitState>();
  return p;
}

// Closing our pipe ends first lets the child see EOF instead of blocking on us.
Process::~Process() {
  CloseStdin();
  CloseStdout();
  CloseStderr();
  if (pid_ <= 0 || !wait_) return;
  {
    std::lock_guard lock(wait_->mu);
    if (wait_->reaped || wait_->waiting) return;
    wait_->waiting = true;
  }
  // Nobody waited: reap it when it ends so it never lingers as a zombie.
  std::thread([pid = pid_, state = wait_] {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(state->mu);
    state->reaped = true;
    state->status = FromWaitStatus(ws);
    state->cv.notify_all();
  }).detach();
}

void Process::CloseStdin() { CloseFd(in_fd_); }
void Process::CloseStdout() { CloseFd(out_fd_); }
void Process::CloseStderr() { CloseFd(err_fd_); }

Result<void> Process::Kill() {
  std::lock_guard lock(wait_->mu);
  // After reaping, the pid may belong to another process, so nothing is signalled.
  if (wait_->reaped) return Fail(Error("os: process already finished", ESRCH));
  // The group id is the child's pid, which stays ours until the child is reaped.
  if (own_group_) (void)::kill(-pid_, SIGKILL);
  if (::kill(pid_, SIGKILL) != 0) return Fail(ErrnoError("kill", errno));
  return {};
}

bool Process::Poll() {
  std::lock_guard lock(wait_->mu);
  if (wait_->reaped) return true;
  // Another thread is inside the blocking waitpid, and a second waitpid would race it. Ended or
  // not, this reports false until that thread stores the status.
  if (wait_->waiting) return false;
  int ws = 0;
  // WNOHANG returns 0 while the child runs.
  if (::waitpid(pid_, &ws, WNOHANG) != pid_) return false;
  wait_->reaped = true;
  wait_->status = FromWaitStatus(ws);
  wait_->cv.notify_all();
  return true;
}

bool Process::Exited() const {
  std::lock_guard lock(wait_->mu);
  return wait_->reaped;
}

Result<ExitStatus> Process::Wait() {
  {
    // The first caller claims the wait. Later or concurrent callers block on cv and get the stored
    // status.
    std::unique_lock lock(wait_->mu);
    if (wait_->waiting || wait_->reaped) {
      wait_->cv.wait(lock, [&] { return wait_->reaped; });
      return wait_->status;
    }
    wait_->waiting = true;
  }
  int ws = 0;
  pid_t r;
  // Blocks outside the lock so Poll, Exited and Kill stay usable meanwhile.
  while ((r = ::waitpid(pid_, &ws, 0)) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(wait_->mu);
  wait_->reaped = true;
  // A failed waitpid still marks the process reaped so waiters never hang. They then receive the
  // default status (code -1), not this error.
  if (r < 0) {
    wait_->status = ExitStatus{};
    wait_->cv.notify_all();
    return Fail(ErrnoError("wait", errno));
  }
  wait_->status = FromWaitStatus(ws);
  wait_->cv.notify_all();
  return wait_->status;
}

void Process::ReapInBackground(std::shared_ptr<Process> process) {
  if (!process) return;
  // The thread holds the shared_ptr, keeping the Process alive until Wait returns.
  std::thread([p = std::move(process)] { (void)p->Wait(); }).detach();
}

namespace {

// Reads what is already in the pipes, without waiting for more.
void DrainPipes(Process& p, CommandResult& result) {
  // Non-blocking reads return -1 with EAGAIN once the pipe is empty, instead of blocking on an
  // open write end. The cap is 64 reads of 64 KiB, up to 4 MiB per stream.
  const int fds[2] = {p.StdoutFd(), p.StderrFd()};
  for (int i = 0; i < 2; ++i) {
    const int fd = fds[i];
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string& into = i == 0 ? result.output : result.error_output;
    char buf[65536];
    // Bounded: something left behind may still be writing.
    for (int reads = 0; reads < 64; ++reads) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) break;
      into.append(buf, static_cast<std::size_t>(r));
    }
  }
}

}  // namespace

Result<CommandResult> Run(const Command& command, const Context& ctx) {
  ProcessSpec spec;
  spec.args = command.args;
  spec.dir = command.dir;
  spec.env = command.env;
  spec.in = command.input ? Stdio::kPipe : Stdio::kNull;
  spec.out = Stdio::kPipe;
  // Under kCombined, err_to_out makes Start skip the stderr pipe, so everything arrives on stdout.
  spec.err = command.capture == Capture::kStdoutOnly ? Stdio::kNull : Stdio::kPipe;
  spec.err_to_out = command.capture == Capture::kCombined;
  spec.own_group = true;
  auto started = Process::Start(spec);
  if (!started) return Fail(started.error());
  auto& p = **started;
  // A zero timeout leaves only the caller's context as a limit.
  const Context limit = command.timeout.count() > 0 ? Context::WithTimeout(ctx, command.timeout) : ctx;

  CommandResult result;
  std::string_view pending = command.input ? std::string_view(*command.input) : std::string_view();
  if (p.StdinFd() >= 0) {
    ::fcntl(p.StdinFd(), F_SETFL, ::fcntl(p.StdinFd(), F_GETFL) | O_NONBLOCK);
    // Empty input closes stdin at once, so the child reads EOF immediately.
    if (pending.empty()) p.CloseStdin();
  }
  std::optional<std::chrono::milliseconds> timed_out;
  // Once its output is closed, the child usually ends within moments: look again soon,
  // then less and less often.
  int quiet_tick = 1;
  while (true) {
    std::vector<pollfd> fds;
    if (p.StdinFd() >= 0) fds.push_back({p.StdinFd(), POLLOUT, 0});
    if (p.StdoutFd() >= 0) fds.push_back({p.StdoutFd(), POLLIN, 0});
    if (p.StderrFd() >= 0) fds.push_back({p.StderrFd(), POLLIN, 0});
    // Short ticks: the deadline and the child's own end are checked between them.
    int tick = 100;
    if (p.StdoutFd() < 0 && p.StderrFd() < 0) {
      tick = quiet_tick;
      // The tick grows 1, 2, 4 … 64, then stays at 100 ms.
      quiet_tick = std::min(quiet_tick * 2, 100);
    }
    if (auto left = limit.Remaining()) {
      // duration_cast truncates, and +1 keeps the tick from ending short of the deadline: 30.6 ms
      // left gives 31. The value is clamped to [1, tick].
      tick = static_cast<int>(std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1, 1, tick));
    }
    const int n = ::poll(fds.data(), fds.size(), tick);
    // Any other poll error leaves the loop. The drain and a blocking Wait follow.
    if (n < 0 && errno != EINTR) break;
    for (const auto& f : fds) {
      if (n <= 0 || f.revents == 0) continue;
      if (f.fd == p.StdinFd()) {
        const ssize_t w = ::write(f.fd, pending.data(), pending.size());
        // Writes may be partial. The rest stays pending for the next POLLOUT.
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        // Stdin closes on a hard error, when everything is written, or when the reader is gone.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty() ||
            (f.revents & (POLLERR | POLLHUP))) {
          p.CloseStdin();
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = ::read(f.fd, buf, sizeof buf);
      if (r > 0) {
        (f.fd == p.StdoutFd() ? result.output : result.error_output).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (f.fd == p.StdoutFd()) {
          p.CloseStdout();
        } else {
          p.CloseStderr();
        }
      }
    }
    // Checked after reading, so output written before the kill is kept.
    if (limit.Done()) {
      (void)p.Kill();
      // The caller's own context ending is the caller's story; our deadline is ours to tell.
      if (!ctx.Done()) timed_out = command.timeout;
      break;
    }
    // A grandchild that outlives the child may keep the pipes open for as long as it
    // likes, and a child may close its output long before it ends: the child's end is
    // the command's end.
    if (p.Poll()) break;
  }
  // Poll may already have reaped the child. Wait then returns the stored status.
  DrainPipes(p, result);
  p.CloseStdin();
  p.CloseStdout();
  p.CloseStderr();
  auto status = p.Wait();
  if (!status) return Fail(status.error());
  result.status = *status;
  // The wait status shows the SIGKILL. timed_out lets Text name the deadline instead.
  result.status.timed_out = timed_out;
  return result;
}

}  // namespace tavro::base
