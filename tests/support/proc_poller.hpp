#pragma once

// A local attacker's view of this machine: a process of the user "nobody" that reads the
// command line and environment of every process in /proc, round after round, and reports
// every argument (or variable) that holds one of the watched texts. Switching to another
// user needs root (CanRunAsNobody).

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {

// Whether this process may act as the user "nobody" (it runs as root and has setpriv).
bool CanRunAsNobody();
// `command` prefixed so that it runs as "nobody" (uid and gid 65534, no groups), with
// nobody's own environment: the test's may hold the very secrets a poller watches for,
// and every process of nobody's, other tests' pollers included, could read them.
std::vector<std::string> AsNobody(std::vector<std::string> command);

class ProcPoller {
 public:

  // Starts polling for every text of `watched` (none may be empty).
  explicit ProcPoller(const std::vector<std::string>& watched);
  ~ProcPoller();
  ProcPoller(const ProcPoller&) = delete;
  ProcPoller& operator=(const ProcPoller&) = delete;

  // Waits until some argument holding `text` (one of the watched texts) was seen, at most
  // `timeout`. A test uses it on a text it expects in the open (a program's name), to
  // know the poller saw the processes it asks about.
  bool WaitSeen(std::string_view text, std::chrono::milliseconds timeout);
  // Every sighting holding `text` so far, as "<proc file>:<argument>".
  std::vector<std::string> Sightings(std::string_view text) const;

 private:
  void Read();

  TempDir dir_;  // holds the pattern file, readable by nobody
  std::shared_ptr<base::Process> process_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::set<std::string> lines_;  // each sighting once, however many rounds saw it
  std::string partial_;
};

}  // namespace tavro::testing
