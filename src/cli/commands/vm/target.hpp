#pragma once

// Which recorded VM a command acts on, and what every command that acts on one does first.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands/vm/vm_cli.hpp"
#include "cli/utils/vm_records.hpp"
#include "sdk/client/client.hpp"

namespace tavro::cli::vm {

// The VM `name` names among `records`: its id, or its alias when only one VM has it.
// Without a name: the one VM launched from `cwd`, else the only VM recorded. Nothing fits:
// status 3; several fit: status 2, the candidates listed.
std::expected<VMRecord, Failure> PickVM(const std::vector<VMRecord>& records, const std::optional<std::string>& name,
                                        const std::string& cwd);

// A VM to act on, with the client to reach the platform.
struct Target {
  VMRecord record;
  std::shared_ptr<const sdk::TavroClient> client;
};

// PickVM among the records, the client from the environment, and one heartbeat, which
// also tells a VM the platform no longer has apart (status 3, "VM … no longer exists").
std::expected<Target, Failure> PrepareTarget(const std::optional<std::string>& name);

// The client from the environment and `.env` (status 1 when it cannot be built).
std::expected<std::shared_ptr<const sdk::TavroClient>, Failure> ClientFromEnvironment();

}  // namespace tavro::cli::vm
