#include "cli/workflows/vm_heartbeat.hpp"

#include <thread>

namespace tavro::cli {

void RunHeartbeats(const HeartbeatLoop& loop, const std::shared_ptr<base::StopSignal>& stop) {
  using Clock = std::chrono::steady_clock;
  const base::Context ctx = base::Context::WithStopSignal({}, stop);
  int failures = 0;
  bool reported = false;
  auto beat = [&] {
    auto sent = loop.send(ctx);
    if (stop->Closed()) return;  // cut short by the stop: says nothing about the platform
    if (sent) {
      failures = 0;
      if (reported && loop.report) loop.report({.failing = false, .error = ""});
      reported = false;
      return;
    }
    if (++failures >= loop.failuresBeforeReport && !reported) {
      reported = true;
      if (loop.report) loop.report({.failing = true, .error = sent.error().Message()});
    }
  };

  beat();
  auto next = Clock::now() + loop.period;
  while (!stop->WaitUntil(next)) {
    beat();
    // Like a ticker: a heartbeat that took longer than a period is followed at once by
    // the next one, but missed beats are not made up.
    next = std::max(next + loop.period, Clock::now());
  }
}

void StartHeartbeatTask(HeartbeatLoop loop, std::shared_ptr<base::StopSignal> stop) {
  std::thread([loop = std::move(loop), stop = std::move(stop)] { RunHeartbeats(loop, stop); }).detach();
}

base::Result<VMLiveness> ProbeVM(const sdk::TavroClient& client, const std::string& jobGroupID,
                                 std::chrono::milliseconds timeout) {
  auto sent = client.Sandbox.SendHeartbeat(base::Context::WithTimeout({}, timeout), jobGroupID);
  if (sent) return VMLiveness::kAlive;
  if (sdk::IsVMNotFound(sent.error())) return VMLiveness::kGone;
  return base::Fail(sent.error());
}

}  // namespace tavro::cli
