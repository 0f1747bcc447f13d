#pragma once

// A shell in a detached tmux pane, for driving full-screen programs as a user would:
// type keys, read the visible screen, wait for text. The pane runs dash, which neither
// edits lines nor saves and restores terminal settings around jobs, so what the shell
// sees after a program is what the program left.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {

struct TmuxPaneOptions {
  int width = 80;
  int height = 24;
  // The shell's working directory; empty for the pane's own temporary directory.
  std::string cwd;
  // HOME is the pane's temporary directory unless set here.
  std::string home;
  // Variables set for the shell, and variables removed from what it inherits.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
};

class TmuxPane {
 public:
  explicit TmuxPane(TmuxPaneOptions options);
  TmuxPane(int width, int height) : TmuxPane(TmuxPaneOptions{.width = width, .height = height}) {}
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // The pane's own temporary directory (also the default HOME and working directory).
  const TempDir& dir() const { return dir_; }

  base::CommandResult Tmux(std::vector<std::string> args);

  // Types `text` as literal keys; `keys` are tmux key names ("Enter", "Escape", "Up", "C-c").
  void Type(const std::string& text);
  void Keys(const std::vector<std::string>& keys);
  // Types a command line and Enter.
  void Run(const std::string& command);
  void Resize(int width, int height);

  // The visible pane, one string per row, trailing blanks removed.
  std::vector<std::string> Screen();
  // The same without the empty rows at the bottom.
  std::vector<std::string> UsedRows();
  std::string Text();
  std::string Format(const std::string& format);
  bool CursorVisible();

  // Waits up to 20 s for the pane to satisfy `pred`.
  bool WaitFor(const std::function<bool(const std::string&)>& pred);
  bool WaitForText(const std::string& s);
  // Waits for the shell's prompt "$" alone on the last used row.
  bool WaitForPrompt();

 private:
  TempDir dir_;
  std::string socket_;
};

}  // namespace tavro::testing
