#pragma once

#include <sys/types.h>

#include <chrono>

namespace tavro::testing {

enum class ProcState { kAlive, kZombie, kGone };

// What /proc says about `pid` now.
ProcState StateOf(pid_t pid);

// Waits until `pid` is gone altogether (reaped), at most `timeout`; true if it is.
bool WaitUntilGone(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace tavro::testing
