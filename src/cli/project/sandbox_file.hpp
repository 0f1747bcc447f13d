#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// ".sandbox.yaml" in the project directory: the VM last launched from that project, for
// the user and their tools. Written when a VM's screen opens, removed when that VM is
// closed. tavro's own list of VMs is the records under ~/.tavro/vms; this file is only
// read back to see whether it still names the VM being closed.
inline constexpr const char* kSandboxFile = ".sandbox.yaml";

// What .sandbox.yaml records of a VM; `FromSandbox` fills the VM's own three fields.
struct SandboxFileData {
  std::string PublicID;
  std::string JobGroupID;
  std::string URL;
  std::string Dataset;
  std::string TavroConfigPath;  // absolute path of tavro-config.yml, or empty
  std::optional<std::string> ArtifactID;
  std::optional<std::string> Version;
  std::string SSHHost;
  std::string SSHConfigPath;
  std::string SSHPrivateKeyPath;
  bool operator==(const SandboxFileData&) const = default;

  static SandboxFileData FromSandbox(const sdk::Sandbox& sandbox) {
    return SandboxFileData{.PublicID = sandbox.PublicId, .JobGroupID = sandbox.JobGroupId, .URL = sandbox.Url};
  }
};

template <typename V, sdk::RecordOf<SandboxFileData> R>
void VisitFields(V& v, R& r) {
  v("public_id", r.PublicID, sdk::kAlways);
  v("job_group_id", r.JobGroupID, sdk::kAlways);
  v("url", r.URL, sdk::kAlways);
  v("dataset", r.Dataset, sdk::kAlways);
  v("tavro_config_path", r.TavroConfigPath, sdk::kAlways);
  // An unset artifact or version is left out; a set but empty one is written.
  v("artifact_id", r.ArtifactID, sdk::kOmitEmpty);
  v("version", r.Version, sdk::kOmitEmpty);
  v("ssh_host", r.SSHHost, sdk::kAlways);
  v("ssh_config_path", r.SSHConfigPath, sdk::kAlways);
  v("ssh_private_key_path", r.SSHPrivateKeyPath, sdk::kAlways);
}

// The YAML text of the file.
std::string EncodeSandboxFile(const SandboxFileData& data);

// Writes .sandbox.yaml in `dir` (empty: the working directory), replacing an earlier one
// in one rename; 0644 when new. A symbolic link at that name is replaced by the file,
// never written through.
base::Result<void> WriteSandboxFile(const SandboxFileData& data, const std::string& dir = "");

// The VM id the .sandbox.yaml in `dir` names.
base::Result<std::string> ReadSandboxFileID(const std::string& dir = "");

// Deletes the .sandbox.yaml in `dir`, but only when it names `publicID`: another tavro may
// have launched a VM from the same project since, and its record must stay. A file that
// is gone, or names another VM, is fine; `removed` says whether it went.
struct SandboxFileRemoval {
  bool removed = false;
};
base::Result<SandboxFileRemoval> RemoveSandboxFileFor(const std::string& publicID, const std::string& dir = "");

// Deletes .sandbox.yaml in `dir` whatever it names; a file that is already gone is fine.
base::Result<void> RemoveSandboxFile(const std::string& dir = "");

}  // namespace tavro::cli
