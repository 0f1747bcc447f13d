/*
 * Drives a tmux server on a private socket inside the pane's TempDir. The constructor starts a
 * detached session "t" whose command is env, which adjusts the environment and then runs an
 * interactive dash. Every other method goes through Tmux, which adds UTF-8 mode, the socket and an
 * empty config file and runs under a fixed environment. Input is sent with send-keys, the screen
 * is read with capture-pane, and the waits poll the screen text. The destructor kills the server
 * on that socket.
 */
#include "support/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/strings.hpp"

namespace tavro::testing {

using namespace std::chrono_literals;

TmuxPane::TmuxPane(TmuxPaneOptions options) {
  socket_ = dir_.Path("tmux.sock");
  const std::string cwd = options.cwd.empty() ? dir_.path() : options.cwd;
  const std::string home = options.home.empty() ? dir_.path() : options.home;
  // env receives "-u NAME" removals first, then NAME=VALUE assignments, then the command; later
  // assignments win, so caller-supplied env entries can override HOME, LANG and the others set
  // here.
  std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(options.width),
                                   "-y", std::to_string(options.height), "-c", cwd, "env"};
  for (const auto& name : options.unset) {
    args.push_back("-u");
    args.push_back(name);
  }
  // What tavro caches goes below HOME, never to the caller's cache folder.
  args.insert(args.end(), {"-u", "XDG_CACHE_HOME"});
  args.push_back("HOME=" + home);
  // UTF-8 whatever the machine's locale is, so typed and drawn characters survive.
  args.push_back("LANG=C.UTF-8");
  args.push_back("LC_ALL=C.UTF-8");
  // capture-pane drops trailing blanks, so this prompt reads as "$" alone on a row, which is what
  // WaitForPrompt looks for.
  args.push_back("PS1=$ ");
  args.push_back("TERM=screen");
  for (const auto& [name, value] : options.env) args.push_back(name + "=" + value);
  args.push_back("dash");
  args.push_back("-i");
  Tmux(args);
}

TmuxPane::~TmuxPane() { (void)base::Run({{"tmux", "-S", socket_, "kill-server"}}); }

base::CommandResult TmuxPane::Tmux(std::vector<std::string> args) {
  // -f /dev/null keeps any user tmux config out; -u makes tmux treat the terminal as UTF-8.
  std::vector<std::string> full = {"tmux", "-u", "-S", socket_, "-f", "/dev/null"};
  full.insert(full.end(), args.begin(), args.end());
  base::Command cmd;
  cmd.args = full;
  // An empty TMUX stops tmux from treating the run as nested inside a session of the caller's;
  // HOME is the pane's directory.
  cmd.env = {{"TMUX", ""}, {"HOME", dir_.path()}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  auto r = base::Run(cmd);
  EXPECT_TRUE(r.has_value());
  // A failed call is an expectation failure, not an exception, and callers then get an empty
  // result whose output is "".
  EXPECT_TRUE(r && r->status.Success()) << (r ? r->output : "");
  return r ? *r : base::CommandResult{};
}

// -l sends the text literally, so a word like "Enter" is typed as letters rather than read as a
// key name.
void TmuxPane::Type(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", text}); }

void TmuxPane::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

void TmuxPane::Run(const std::string& command) {
  Type(command);
  Keys({"Enter"});
}

void TmuxPane::Resize(int width, int height) {
  Tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::vector<std::string> TmuxPane::Screen() {
  // Trailing newlines are trimmed before splitting, so the result has no empty strings from the
  // final newline.
  return base::Split(base::TrimRight(Tmux({"capture-pane", "-p", "-t", "t"}).output, "\n"), "\n");
}

std::vector<std::string> TmuxPane::UsedRows() {
  auto rows = Screen();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string TmuxPane::Text() { return base::Join(Screen(), "\n"); }

std::string TmuxPane::Format(const std::string& format) {
  return base::Trim(Tmux({"display-message", "-p", "-t", "t", format}).output);
}

bool TmuxPane::CursorVisible() { return Format("#{cursor_flag}") == "1"; }

bool TmuxPane::WaitFor(const std::function<bool(const std::string&)>& pred) {
  // 400 polls 50 ms apart give the 20 s limit; each poll re-reads the screen.
  for (int i = 0; i < 400; ++i) {
    if (pred(Text())) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool TmuxPane::WaitForText(const std::string& s) {
  return WaitFor([&](const std::string& t) { return t.find(s) != std::string::npos; });
}

bool TmuxPane::WaitForPrompt() {
  return WaitFor([](const std::string& t) {
    // Blank rows below the prompt are dropped so the last used row is compared.
    auto rows = base::Split(t, "\n");
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return !rows.empty() && rows.back() == "$";
  });
}

}  // namespace tavro::testing
