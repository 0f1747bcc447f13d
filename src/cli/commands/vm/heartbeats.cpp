/*
 * Assembles a HeartbeatLoop for the target's VM and hands it, with the stop signal, to
 * StartHeartbeatTask. The loop's period comes from settings, and its sender posts a heartbeat for
 * the record's job group through the target's client. Its reporter writes a warning or a recovery
 * line to standard error.
 */
#include "cli/commands/vm/heartbeats.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/workflows/vm_heartbeat.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli::vm {

void KeepVMAlive(const Target& target, const std::shared_ptr<base::StopSignal>& stop) {
  HeartbeatLoop loop;
  loop.period = sdk::settings::HeartbeatPeriod();
  // The client handle and the ids are captured by value, not the target itself, so the loop does
  // not refer to the Target object after this returns.
  loop.send = [client = target.client, group = target.record.JobGroupID](const base::Context& ctx) {
    return client->Sandbox.SendHeartbeat(ctx, group);
  };
  loop.report = [id = target.record.PublicID](const HeartbeatHealth& health) {
    if (health.failing) {
      fmt::print(stderr, "⚠️  Heartbeats are not reaching the platform, which may delete VM {}: {}\n", id,
                 base::TerminalSafe(health.error));
    } else {
      fmt::print(stderr, "✓ Heartbeats reach the platform again\n");
    }
  };
  StartHeartbeatTask(std::move(loop), stop);
}

}  // namespace tavro::cli::vm
