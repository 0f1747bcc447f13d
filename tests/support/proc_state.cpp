#include "support/proc_state.hpp"

#include <fstream>
#include <string>
#include <thread>

namespace tavro::testing {

ProcState StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return ProcState::kGone;
  // "pid (comm) S ...": the state follows the last ')', since comm may hold blanks.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return ProcState::kGone;
  const char state = line[close + 2];
  if (state == 'Z' || state == 'X') return ProcState::kZombie;
  return ProcState::kAlive;
}

bool WaitUntilGone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (StateOf(pid) != ProcState::kGone) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tavro::testing
