// tavro vm tunnel [VM] REMOTE_PORT [--local-port N]: a local port on 127.0.0.1 to a port of
// the VM, held (with the VM's heartbeats) until interrupted, then closed.

#include <fmt/format.h>

#include <csignal>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/heartbeats.hpp"
#include "cli/commands/vm/interrupts.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/workflows/advanced_tools.hpp"

namespace tavro::cli::vm {

int TunnelCommand(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {{"--local-port"}});
  if (!parsed) return UsageError("tunnel", parsed.error().Message());
  const auto& words = parsed->positionals;
  // One or two positionals are allowed, and the last one is always the remote port; a "--" on the
  // command line is refused.
  if (words.empty() || words.size() > 2 || parsed->sawDashDash) return UsageError("tunnel", "REMOTE_PORT is needed");
  // Both ports must lie between 1 and 65535; an out-of-range or non-numeric value is a usage
  // error.
  auto remote = ParseNumber("REMOTE_PORT", words.back(), 1, 65535);
  if (!remote) return UsageError("tunnel", remote.error().Message());
  std::optional<int> local;
  if (auto text = parsed->Value("--local-port")) {
    auto n = ParseNumber("--local-port", *text, 1, 65535);
    if (!n) return UsageError("tunnel", n.error().Message());
    // Left unset, the local port is passed on empty, and the port actually opened is read back
    // from tunnel->localPort.
    local = *n;
  }
  std::optional<std::string> name;
  if (words.size() == 2) name = words[0];

  BlockInterrupts();
  auto target = PrepareTarget(name);
  if (!target) return ReportFor("tunnel", target.error());
  auto tunnel = OpenProxytunnelWithPort(target->client->GetBaseURL(), target->record.PublicID, *remote, local);
  if (!tunnel) {
    return Report(Failure{kExitFailed, fmt::format("Failed to open proxytunnel: {}", base::TerminalSafe(tunnel.error().Message()))});
  }
  // The address first, alone on its line, for a script to read.
  fmt::print("127.0.0.1:{}\n", tunnel->localPort);
  // Standard output is block-buffered when it is a pipe, so it is flushed here to let a script
  // read the address while the command keeps running.
  std::fflush(stdout);
  fmt::print(stderr, "✓ Proxytunnel: 127.0.0.1:{} → remote:{} (interrupt to close)\n", tunnel->localPort,
             tunnel->remotePort);
  // The stop signal is shared with the heartbeat sender; closing it once an interrupt arrives ends
  // the heartbeats.
  auto stop = std::make_shared<base::StopSignal>();
  KeepVMAlive(*target, stop);
  const int signal = WaitForInterrupt();
  stop->Close();
  // The tunnel process is waited for only if killing it succeeded.
  if (tunnel->process && tunnel->process->Kill()) (void)tunnel->process->Wait();
  fmt::print(stderr, "Tunnel closed.\n");
  // SIGINT or SIGTERM is the normal way to end a tunnel and gives status 0; any other signal is
  // mapped by InterruptedStatus.
  return signal == SIGINT || signal == SIGTERM ? kExitOK : InterruptedStatus(signal);
}

}  // namespace tavro::cli::vm
