#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"
#include "base/stop_signal.hpp"
#include "sdk/client/client.hpp"

namespace tavro::cli {

// A change in whether heartbeats reach the platform.
struct HeartbeatHealth {
  bool failing = false;  // true: several failed in a row; false: one got through again
  std::string error;     // the last failure's text when failing
};

struct HeartbeatLoop {
  // Sends one heartbeat; the context ends when the loop is stopped.
  std::function<base::Result<void>(const base::Context&)> send;
  std::chrono::milliseconds period{30000};
  // Failures in a row before `report` hears of them. One failure is not worth a word:
  // the platform only reaps a VM after many missed heartbeats.
  int failuresBeforeReport = 3;
  // Told once when the failures reach the limit and once when a heartbeat gets through
  // after that; may be empty.
  std::function<void(const HeartbeatHealth&)> report;
};

// One heartbeat at once, then one every period, until `stop` closes; a heartbeat under
// way is cut short by it. Returns when stopped.
void RunHeartbeats(const HeartbeatLoop& loop, const std::shared_ptr<base::StopSignal>& stop);

// RunHeartbeats on a thread of its own, which ends with the stop signal.
void StartHeartbeatTask(HeartbeatLoop loop, std::shared_ptr<base::StopSignal> stop);

// What one heartbeat says about a VM tavro recorded earlier.
enum class VMLiveness {
  kAlive,  // accepted: the VM runs
  kGone,   // the platform does not know its environment any more
};
// One heartbeat for the VM's job group, within `timeout`. Any other failure (no answer,
// a refusal) is the error: it tells nothing about the VM.
base::Result<VMLiveness> ProbeVM(const sdk::TavroClient& client, const std::string& jobGroupID,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tavro::cli
