/*
 * Adds SIGINT, SIGTERM and SIGHUP to the calling thread's blocked mask, which threads created
 * afterwards inherit, and later takes them synchronously with sigwait instead of through handlers.
 */
#include "cli/commands/vm/interrupts.hpp"

#include <pthread.h>
#include <signal.h>

namespace tavro::cli::vm {
namespace {

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockInterrupts() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForInterrupt() {
  const sigset_t set = InterruptSet();
  int signal = 0;
  // sigwait returns nonzero on failure; the loop retries until one signal of the set has been
  // taken.
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

int InterruptedStatus(int signal) { return 128 + signal; }

}  // namespace tavro::cli::vm
