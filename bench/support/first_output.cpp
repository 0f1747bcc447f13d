// Times how long programs take to show something on a terminal: each command runs in a
// fresh pseudo-terminal (80x24) and the clock stops when its output first contains the
// marker text, or when it ends if the marker is empty. The commands take turns, so a
// noisy machine weighs on all of them alike.
//
// usage: first_output <runs> <marker> <program> [args...] [-- <marker> <program> [args...]]...
//
// Prints one line per command: the median and the fastest time in milliseconds, and the
// median peak resident memory (VmHWM) at the moment the marker appeared, in KiB.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
  std::string marker;
  std::vector<std::string> argv;
  std::vector<double> millis;
  std::vector<long> peak_kib;
};

long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// One run; false when the command failed to show its marker within ten seconds.
bool RunOnce(Command& c) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  const auto start = Clock::now();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : c.argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  std::string seen;
  bool found = false;
  long peak = 0;
  const auto give_up = start + std::chrono::seconds(10);
  while (Clock::now() < give_up) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) {  // the program ended and closed the terminal
      found = c.marker.empty();
      break;
    }
    seen.append(buf, static_cast<std::size_t>(n));
    if (!c.marker.empty() && seen.find(c.marker) != std::string::npos) {
      found = true;
      peak = PeakKib(pid);
      break;
    }
  }
  const auto stop = Clock::now();
  ::kill(pid, SIGTERM);
  // Drain whatever the program writes while it restores the terminal, then reap it.
  char buf[4096];
  while (::read(master, buf, sizeof buf) > 0) {
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!found) return false;
  c.millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  c.peak_kib.push_back(peak);
  return true;
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? T{} : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: first_output <runs> <marker> <program> [args...] [-- <marker> <program> ...]...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<Command> commands(1);
  commands.back().marker = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--" && i + 2 < argc) {
      commands.emplace_back();
      commands.back().marker = argv[++i];
      continue;
    }
    commands.back().argv.push_back(argv[i]);
  }
  for (int r = 0; r < runs; ++r) {
    for (auto& c : commands) {
      if (!RunOnce(c)) {
        std::fprintf(stderr, "first_output: %s never showed \"%s\"\n", c.argv[0].c_str(), c.marker.c_str());
        return 1;
      }
    }
  }
  for (const auto& c : commands) {
    std::printf("%s\t%.2f\t%.2f\t%ld\n", c.argv[0].c_str(), Median(c.millis),
                *std::min_element(c.millis.begin(), c.millis.end()), Median(c.peak_kib));
  }
  return 0;
}
