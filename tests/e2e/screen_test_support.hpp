#pragma once

// What the end-to-end tests of the screens share: whether this machine can run them, and
// polling for a state with a deadline (support/eventually.hpp).

#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "support/eventually.hpp"
#include "support/local_platform.hpp"

namespace tavro::testing {

// Why VMs of the local platform cannot be reached here with `programs` (each VM's sshd
// needs root; a program may be missing; the platform may not be built), or empty.
inline std::string VMTestsUnavailable(std::initializer_list<const char*> programs) {
  if (::geteuid() != 0) return "needs root: each VM's sshd logs users in";
  for (const char* program : programs) {
    if (!base::LookPath(program)) return std::string(program) + " is not installed";
  }
  if (!base::Exists(LocalPlatform::Binary())) return "the local platform is not built";
  return "";
}

}  // namespace tavro::testing
