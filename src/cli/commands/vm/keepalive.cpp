// tavro vm keepalive [VM]: the VM's heartbeats, as its screen sends them, until interrupted.

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/heartbeats.hpp"
#include "cli/commands/vm/interrupts.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"

namespace tavro::cli::vm {

int KeepaliveCommand(const std::vector<std::string>& args) {
  // No flags are accepted; the only word allowed is an optional VM name.
  auto parsed = ParseArgs(args, {});
  if (!parsed) return UsageError("keepalive", parsed.error().Message());
  auto name = parsed->VMName();
  if (!name) return UsageError("keepalive", name.error().Message());

  // Blocked before PrepareTarget and before the heartbeat thread exists, so that thread inherits
  // the mask and the signals wait for WaitForInterrupt instead of ending the process.
  BlockInterrupts();
  auto target = PrepareTarget(*name);
  if (!target) return ReportFor("keepalive", target.error());
  fmt::print(stderr, "Sending heartbeats for VM {} (interrupt to stop)\n", base::TerminalSafe(target->record.PublicID));
  auto stop = std::make_shared<base::StopSignal>();
  KeepVMAlive(*target, stop);
  (void)WaitForInterrupt();
  // Closing the shared stop signal is what ends the heartbeat thread's loop.
  stop->Close();
  return kExitOK;
}

}  // namespace tavro::cli::vm
