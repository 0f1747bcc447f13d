#pragma once

#include <memory>

namespace tavro::tui {

// An alternate stack for signal handlers on the calling thread, for as long as this
// object lives. A thread that overflows its own stack gets SIGSEGV with no room left to
// run a handler; on this stack the handler still gives the terminal back. A thread that
// has one already keeps it.
class AltSignalStack {
 public:
  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
};

}  // namespace tavro::tui
