#pragma once

#include <memory>

#include "base/stop_signal.hpp"
#include "cli/commands/vm/target.hpp"

namespace tavro::cli::vm {

// Heartbeats for the VM on a thread of their own until `stop` closes, as the VM screen
// sends them; when they stop reaching the platform, and when they reach it again, a line
// goes to standard error.
void KeepVMAlive(const Target& target, const std::shared_ptr<base::StopSignal>& stop);

}  // namespace tavro::cli::vm
