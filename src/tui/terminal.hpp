#pragma once

// The terminal the program runs in: raw mode, the cursor, bracketed paste, the window
// size, and putting all of it back however the program ends.
//
// While a terminal is active its original settings are also known to process-wide
// handlers, so that SIGTERM, SIGHUP, SIGQUIT, SIGINT, a crash (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) and std::terminate restore it before the process dies, and SIGTSTP
// restores it before the process stops (SIGCONT takes raw mode back). Only one terminal
// can be active at a time.

#include <termios.h>

#include <memory>

#include "base/result.hpp"
#include "tui/signal_stack.hpp"

namespace tavro::tui {

struct TerminalSize {
  int width = 0;
  int height = 0;
};

// The size of the terminal behind `fd`, or an error when it is not a terminal.
base::Result<TerminalSize> QueryTerminalSize(int fd);

// What the signal handlers tell the event loop through its wake-up pipe.
inline constexpr char kWakeResize = 'W';
inline constexpr char kWakeContinued = 'C';

class Terminal {
 public:
  // Checks that both descriptors are terminals; changes nothing yet.
  static base::Result<Terminal> Open(int in_fd, int out_fd);

  Terminal(Terminal&& other) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  Terminal(const Terminal&) = delete;
  ~Terminal();

  // Raw input, hidden cursor, bracketed paste; installs the restoring handlers when
  // `handle_signals` is set, writing kWake* bytes to `wake_fd` for SIGWINCH and SIGCONT.
  base::Result<void> Start(bool handle_signals, int wake_fd);
  // Puts everything back (idempotent). With `newline`, first moves to a fresh line.
  void Restore(bool newline = false);

  // Tells the handlers whether the cursor rests on a blank line, so that restoring after
  // a signal starts a new line only when needed.
  void SetCursorOnBlankLine(bool blank);

  base::Result<TerminalSize> Size() const { return QueryTerminalSize(out_fd_); }
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }

 private:
  Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  int in_fd_;
  int out_fd_;
  termios original_{};
  bool started_ = false;
  bool signals_ = false;
  // Where the crash handlers of the thread that started the terminal run.
  std::unique_ptr<AltSignalStack> signal_stack_;
};

}  // namespace tavro::tui
