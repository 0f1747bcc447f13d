#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// ".sandbox.yaml" in the working directory: what the program knows about the VM it
// currently manages. Written when a VM's screen opens, removed when the VM is closed;
// the program itself never reads it back.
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

// Writes .sandbox.yaml (replacing an earlier one in one rename; 0644 when new). A
// symbolic link at that name is replaced by the file, never written through.
base::Result<void> WriteSandboxFile(const SandboxFileData& data);

// Deletes .sandbox.yaml; a file that is already gone is fine.
base::Result<void> RemoveSandboxFile();

}  // namespace tavro::cli
