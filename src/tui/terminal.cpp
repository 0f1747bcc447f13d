#include "tui/terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "tui/output.hpp"

namespace tavro::tui {

namespace {

// Escape sequences that take over the terminal and give it back.
constexpr char kTakeOver[] = "\x1b[?25l\x1b[?2004h";
constexpr char kGiveBack[] = "\x1b[?2004l\x1b[?25h";

// What the handlers need to restore the active terminal. Signal handlers can only
// reach process-wide state, so this is the one place it lives; everything in it is
// read with async-signal-safe operations.
struct ActiveTerminal {
  std::atomic<bool> active{false};
  int in_fd = -1;
  int out_fd = -1;
  termios original{};
  termios raw{};
  std::atomic<int> wake_fd{-1};
  std::atomic<bool> cursor_on_blank{true};
  std::atomic<bool> restored{false};
};

ActiveTerminal g_active;
std::terminate_handler g_previous_terminate = nullptr;

// Signals that end the process, asked for from outside or raised by a crash.
const int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kStopSlot = std::size(kFatalSignals);
struct sigaction g_saved_actions[kStopSlot + 1];  // the fatal signals, then SIGTSTP
struct sigaction g_saved_winch;
struct sigaction g_saved_cont;

// Gives the terminal back: cooked mode, cursor shown, paste mode off. Async-signal-safe.
void RestoreNow(bool newline) {
  if (!g_active.active.load()) return;
  if (g_active.restored.exchange(true)) return;
  if (newline && !g_active.cursor_on_blank.load()) WriteAll(g_active.out_fd, "\r\n");
  WriteAll(g_active.out_fd, kGiveBack);
  (void)::tcsetattr(g_active.in_fd, TCSANOW, &g_active.original);
}

// Takes the terminal again after the process was continued. Async-signal-safe.
void TakeOverNow() {
  if (!g_active.active.load()) return;
  (void)::tcsetattr(g_active.in_fd, TCSANOW, &g_active.raw);
  WriteAll(g_active.out_fd, kTakeOver);
  g_active.restored.store(false);
}

void Wake(char what) {
  const int fd = g_active.wake_fd.load();
  if (fd >= 0) (void)!::write(fd, &what, 1);
}

// Takes the signal's default action (dying, stopping) as if we had never caught it; the
// handler runs with the signal blocked, so it is unblocked first. Async-signal-safe.
void RaiseAsDefault(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void OnFatalSignal(int sig) {
  RestoreNow(true);
  RaiseAsDefault(sig);
}

void OnStop(int) {
  const int saved_errno = errno;
  RestoreNow(true);
  RaiseAsDefault(SIGTSTP);
  // Continued: catch the next stop too. SIGCONT's handler took the terminal back.
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &sa, nullptr);
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  if (g_active.restored.load()) {
    TakeOverNow();
    Wake(kWakeContinued);
  }
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  Wake(kWakeResize);
  errno = saved_errno;
}

void OnTerminate() {
  RestoreNow(true);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void Install(int sig, void (*handler)(int), struct sigaction* saved) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // On the alternate stack where the thread has one: a stack overflow leaves no room
  // on the thread's own.
  sa.sa_flags = SA_RESTART | SA_ONSTACK;
  ::sigaction(sig, &sa, saved);
}

}  // namespace

base::Result<TerminalSize> QueryTerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return base::Fail(base::ErrnoError("could not get terminal size", errno));
  return TerminalSize{ws.ws_col, ws.ws_row};
}

base::Result<Terminal> Terminal::Open(int in_fd, int out_fd) {
  if (::isatty(in_fd) != 1) return base::Failf("could not open a new TTY: standard input is not a terminal");
  if (::isatty(out_fd) != 1) return base::Failf("could not open a new TTY: standard output is not a terminal");
  return Terminal(in_fd, out_fd);
}

Terminal::Terminal(Terminal&& other) noexcept
    : in_fd_(other.in_fd_),
      out_fd_(other.out_fd_),
      original_(other.original_),
      started_(other.started_),
      signals_(other.signals_),
      signal_stack_(std::move(other.signal_stack_)) {
  other.started_ = false;
  other.signals_ = false;
}

Terminal::~Terminal() { Restore(); }

base::Result<void> Terminal::Start(bool handle_signals, int wake_fd) {
  if (started_) return {};
  if (g_active.active.load()) return base::Failf("could not open a new TTY: another program holds the terminal");
  if (::tcgetattr(in_fd_, &original_) != 0) {
    return base::Fail(base::ErrnoError("could not open a new TTY: reading terminal settings", errno));
  }
  termios raw = original_;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g_active.in_fd = in_fd_;
  g_active.out_fd = out_fd_;
  g_active.original = original_;
  g_active.raw = raw;
  g_active.cursor_on_blank.store(true);
  g_active.restored.store(false);
  g_active.wake_fd.store(handle_signals ? wake_fd : -1);
  g_active.active.store(true);

  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) {
    const int err = errno;
    g_active.active.store(false);
    return base::Fail(base::ErrnoError("could not open a new TTY: entering raw mode", err));
  }
  started_ = true;
  WriteAll(out_fd_, kTakeOver);

  if (handle_signals) {
    signal_stack_ = std::make_unique<AltSignalStack>();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      Install(kFatalSignals[i], OnFatalSignal, &g_saved_actions[i]);
    }
    Install(SIGTSTP, OnStop, &g_saved_actions[kStopSlot]);
    Install(SIGCONT, OnContinue, &g_saved_cont);
    Install(SIGWINCH, OnResize, &g_saved_winch);
    g_previous_terminate = std::set_terminate(OnTerminate);
    signals_ = true;
  }
  return {};
}

void Terminal::SetCursorOnBlankLine(bool blank) { g_active.cursor_on_blank.store(blank); }

void Terminal::Restore(bool newline) {
  if (!started_) return;
  started_ = false;
  if (signals_) {
    signals_ = false;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], &g_saved_actions[i], nullptr);
    }
    ::sigaction(SIGTSTP, &g_saved_actions[kStopSlot], nullptr);
    ::sigaction(SIGCONT, &g_saved_cont, nullptr);
    ::sigaction(SIGWINCH, &g_saved_winch, nullptr);
    std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
    signal_stack_.reset();
  }
  g_active.wake_fd.store(-1);
  RestoreNow(newline);
  g_active.active.store(false);
}

}  // namespace tavro::tui
