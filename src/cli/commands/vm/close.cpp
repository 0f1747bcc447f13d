// tavro vm close [VM | --all] [--json]: the VM deleted and everything tavro made for it
// removed, as the screens' Close VM; a VM the platform no longer has only loses its files.

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/workflows/close_vm.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli::vm {

int CloseCommand(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {{"--all", false}, {"--json", false}});
  if (!parsed) return UsageError("close", parsed.error().Message());
  const auto name = parsed->VMName();
  if (!name) return UsageError("close", name.error().Message());
  const bool all = parsed->Has("--all");
  if (all && *name) return UsageError("close", "name a VM or --all, not both");

  const auto list = LoadVMRecords();
  std::vector<VMRecord> chosen;
  if (all) {
    chosen = list.records;
  } else {
    auto vm = PickVM(list.records, *name, base::CurrentDir().value_or(""));
    if (!vm) return ReportFor("close", vm.error());
    chosen.push_back(std::move(*vm));
  }
  if (chosen.empty()) {
    if (parsed->Has("--json")) PrintJSON({{"closed", nlohmann::ordered_json::array()}, {"failed", nlohmann::ordered_json::array()}});
    return kExitOK;
  }
  // No heartbeat first: a VM the platform no longer has is what a close cleans up after.
  auto client = ClientFromEnvironment();
  if (!client) return Report(client.error());

  const LineSink progress = ProgressToStderr();
  nlohmann::ordered_json closed = nlohmann::ordered_json::array();
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  for (const auto& vm : chosen) {
    progress(fmt::format("Closing VM {}...", vm.PublicID));
    auto outcome = CloseVMAndLog(CloseVMPlanFor(*client, vm, sdk::settings::VMDeleteTimeout()));
    if (!outcome) {
      failed.push_back({{"id", vm.PublicID}, {"error", outcome.error().Message()}});
    } else {
      closed.push_back({{"id", vm.PublicID}, {"already_gone", outcome->alreadyGone}});
    }
    for (const auto& line : CloseOutcomeLines(vm.PublicID, outcome, "tavro vm close " + vm.PublicID)) progress(line);
  }
  if (parsed->Has("--json")) PrintJSON({{"closed", closed}, {"failed", failed}});
  return failed.empty() ? kExitOK : kExitFailed;
}

}  // namespace tavro::cli::vm
