/*
 * Chooses the recorded VM that a command acts on, by id, by alias or by the current directory, and
 * prepares that command to run. PrepareTarget calls PickVM on the loaded records, then builds the
 * platform client, then probes the VM once. The first failure on that path is returned as a
 * Failure whose status tells the cause: 2 when several VMs fit, 3 when no VM fits or the platform
 * no longer has it, and 1 otherwise.
 */
#include "cli/commands/vm/target.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/workflows/vm_heartbeat.hpp"

namespace tavro::cli::vm {
namespace {

// Two spellings of one directory (a link, a trailing slash) are the same project.
std::string Canonical(const std::string& dir) {
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(dir, ec);
  // When weakly_canonical reports an error, the path is cleaned lexically instead, so it can still
  // be compared.
  return ec ? base::CleanPath(dir) : path.string();
}

std::string Candidates(const std::vector<const VMRecord*>& vms) {
  std::string out;
  // Each candidate's id, alias and project directory go on an indented row of their own, made
  // terminal-safe.
  for (const auto* vm : vms) {
    out += fmt::format("\n  {}  {}  {}", base::TerminalSafe(vm->PublicID), base::TerminalSafe(vm->Alias),
                       base::TerminalSafe(vm->ProjectDir));
  }
  return out;
}

Failure Ambiguous(const std::string& what, const std::vector<const VMRecord*>& vms) {
  // The usage status makes ReportFor print the verb's synopsis under the list of candidates.
  return Failure{kExitUsage, fmt::format("{}; name one of them:{}", what, Candidates(vms))};
}

}  // namespace

std::expected<VMRecord, Failure> PickVM(const std::vector<VMRecord>& records, const std::optional<std::string>& name,
                                        const std::string& cwd) {
  std::vector<const VMRecord*> fit;
  if (name) {
    for (const auto& r : records) {
      // An exact id match is checked for before any alias, so a VM whose alias equals another VM's
      // id never shadows it.
      if (r.PublicID == *name) return r;
    }
    for (const auto& r : records) {
      if (r.Alias == *name) fit.push_back(&r);
    }
    if (fit.size() == 1) return *fit[0];
    if (fit.empty()) {
      return std::unexpected(
          Failure{kExitNotFound, fmt::format("no recorded VM has the id or alias {:?}", base::TerminalSafe(*name))});
    }
    // Example: two records with the alias "web" and the name "web" give fit.size() 2, so status 2
    // is returned with "2 VMs have the alias" and both rows listed.
    return std::unexpected(Ambiguous(fmt::format("{} VMs have the alias {:?}", fit.size(), base::TerminalSafe(*name)), fit));
  }
  const std::string here = Canonical(cwd);
  for (const auto& r : records) {
    // A record without a project directory never matches, and both sides are canonicalized so that
    // a link or a trailing slash still matches.
    if (!r.ProjectDir.empty() && Canonical(r.ProjectDir) == here) fit.push_back(&r);
  }
  if (fit.size() == 1) return *fit[0];
  if (fit.size() > 1) return std::unexpected(Ambiguous("several VMs were launched from this directory", fit));
  // With no match in this directory, a single recorded VM is chosen even though it was launched
  // elsewhere.
  if (records.size() == 1) return records[0];
  if (records.empty()) return std::unexpected(Failure{kExitNotFound, "no VM recorded; launch one with: tavro vm launch"});
  // Here fit is still empty, so it ends up holding every record, and all of them are listed as
  // candidates.
  for (const auto& r : records) fit.push_back(&r);
  return std::unexpected(Ambiguous("none of the recorded VMs was launched from this directory", fit));
}

std::expected<std::shared_ptr<const sdk::TavroClient>, Failure> ClientFromEnvironment() {
  auto client = sdk::NewClientFromEnvironment();
  if (!client) return std::unexpected(Failure{kExitFailed, base::TerminalSafe(client.error().Message())});
  return *client;
}

std::expected<Target, Failure> PrepareTarget(const std::optional<std::string>& name) {
  // When the current directory cannot be read, an empty cwd is passed.
  auto record = PickVM(LoadVMRecords().records, name, base::CurrentDir().value_or(""));
  if (!record) return std::unexpected(record.error());
  auto client = ClientFromEnvironment();
  if (!client) return std::unexpected(client.error());
  // A single heartbeat: an error from the probe ends the command with status 1, and a VM the
  // platform reports as gone ends it with status 3.
  auto alive = ProbeVM(**client, record->JobGroupID);
  if (!alive) {
    return std::unexpected(Failure{kExitFailed, fmt::format("VM {} could not be reached: {}",
                                                            base::TerminalSafe(record->PublicID),
                                                            base::TerminalSafe(alive.error().Message()))});
  }
  if (*alive == VMLiveness::kGone) {
    return std::unexpected(Failure{
        kExitNotFound, fmt::format("VM {} no longer exists on the platform; `tavro vm close {}` removes its local files",
                                   base::TerminalSafe(record->PublicID), base::TerminalSafe(record->PublicID))});
  }
  // The record and the client are moved into the Target; any liveness other than kGone lets the
  // command proceed.
  return Target{std::move(*record), std::move(*client)};
}

}  // namespace tavro::cli::vm
