#pragma once

#include <nlohmann/json.hpp>

#include "cli/utils/vm_records.hpp"

namespace tavro::cli::vm {

// A VM as every `--json` output shows it (docs/cli.md): id, alias, dataset, service, url,
// project_dir, ssh_host, ssh_config_path, state, created_at, and artifact_id and version
// when it was launched from an artifact.
nlohmann::ordered_json VMJSON(const VMRecord& record);

}  // namespace tavro::cli::vm
