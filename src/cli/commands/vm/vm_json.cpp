/*
 * Builds the JSON object for one VM record, with keys in a fixed order because ordered_json keeps
 * insertion order.
 */
#include "cli/commands/vm/vm_json.hpp"

namespace tavro::cli::vm {

nlohmann::ordered_json VMJSON(const VMRecord& r) {
  nlohmann::ordered_json out = {
      {"id", r.PublicID},
      {"alias", r.Alias},
      {"dataset", r.Dataset},
      {"service", r.Service},
      {"url", r.URL},
      {"project_dir", r.ProjectDir},
      {"ssh_host", r.SSHHost},
      {"ssh_config_path", r.SSHConfigPath},
      {"state", r.State},
      {"created_at", r.CreatedAt},
  };
  // Both optional keys are left out entirely when unset, rather than written as null.
  if (r.ArtifactID) out["artifact_id"] = *r.ArtifactID;
  if (r.Version) out["version"] = *r.Version;
  return out;
}

}  // namespace tavro::cli::vm
