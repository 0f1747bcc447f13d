#pragma once

// ctrl+c, SIGTERM and SIGHUP for the commands that run until interrupted or must not be
// cut short at the wrong moment: the signals are blocked in every thread (call
// BlockInterrupts before any thread starts) and taken one at a time with WaitForInterrupt.

namespace tavro::cli::vm {

void BlockInterrupts();
// The next of SIGINT, SIGTERM and SIGHUP to arrive.
int WaitForInterrupt();
// The conventional exit status of a command ended by `signal` (128 + its number).
int InterruptedStatus(int signal);

}  // namespace tavro::cli::vm
