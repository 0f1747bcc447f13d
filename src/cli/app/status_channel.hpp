#pragma once

// How a running provisioning phase reports progress to the screen that started it: a
// queue of lines with one producer (the phase's command) and one consumer (the screen),
// drained by one waiting command at a time.

#include <chrono>
#include <memory>
#include <string>

#include "base/channel.hpp"
#include "cli/app/origin.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

using StatusChannel = base::Channel<std::string>;
using StatusChannelPtr = std::shared_ptr<StatusChannel>;

// A producer that runs this many lines ahead of the screen waits for it.
inline constexpr std::size_t kStatusChannelCapacity = 50;
// How long one wait lasts when no line comes.
inline constexpr std::chrono::milliseconds kStatusPollInterval{100};

StatusChannelPtr NewStatusChannel();

// Waits for the next line of `statusChan`, at most kStatusPollInterval, and yields
// statusUpdateMsg with it (empty after the wait, or at once for a closed queue), stamped
// with `origin`. The screen starts the next wait itself while its work is in progress.
tui::Cmd waitForStatusUpdates(StatusChannelPtr statusChan, Origin origin);

}  // namespace tavro::cli
