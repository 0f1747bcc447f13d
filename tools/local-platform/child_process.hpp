#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"

namespace tavro::local_platform {

// Remembers the helpers a platform started (pid and kernel start time) in a file of
// its state directory, so that a platform that died without cleaning up has its
// leftovers stopped by the next one started on the same directory.
class ChildRegistry {
 public:
  explicit ChildRegistry(std::string path) : path_(std::move(path)) {}
  void Remember(pid_t pid);
  // Kills every remembered process group whose leader still is the process we started,
  // then forgets them all. Returns how many were found alive.
  int KillLeftovers();

 private:
  std::string path_;
  std::mutex mu_;
};

struct ChildSpec {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string dir;
  // Run as this system user (through setpriv); empty runs as ourselves.
  std::string run_as;
  // Standard output and error are appended to this file (opened as the child's user);
  // empty sends them to /dev/null.
  std::string log_path;
};

// A long-running helper (sshd, PostgreSQL, MariaDB) in a session of its own: terminal
// signals meant for the platform do not reach it, and Stop ends its whole process group.
class Child {
 public:
  static base::Result<std::unique_ptr<Child>> Start(const ChildSpec& spec, ChildRegistry* registry);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return process_->Pid(); }
  bool Running() const { return !process_->Exited(); }
  // The exit status once it has ended ("exit status 1", "signal: killed").
  std::string ExitText() const;
  // Sends `signal` to the group, waits up to `grace`, then SIGKILLs the group.
  void Stop(int signal, std::chrono::milliseconds grace);

 private:
  explicit Child(std::shared_ptr<base::Process> p) : process_(std::move(p)) {}
  std::shared_ptr<base::Process> process_;
  bool stopped_ = false;
};

// Kernel start time of a process (field 22 of /proc/<pid>/stat), 0 when it is gone.
unsigned long long ProcessStartTime(pid_t pid);

}  // namespace tavro::local_platform
