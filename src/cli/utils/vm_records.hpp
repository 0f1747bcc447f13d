#pragma once

// The user's own list of the VMs tavro made and has not yet seen deleted: one file per VM
// under ~/.tavro/vms. A VM keeps costing money until the platform deletes it, so its
// record is written the moment the platform names it, before anything else can fail, and
// goes only once the platform confirmed the deletion. Whatever ends a tavro (ctrl+c, a
// crash, a closed terminal), the next one finds every VM still running here.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// Where a VM is in its life, as its record says.
inline constexpr const char* kVMStateProvisioning = "provisioning";  // created; setup not finished
inline constexpr const char* kVMStateReady = "ready";                // set up; its screen opened
inline constexpr const char* kVMStateClosing = "closing";            // deletion asked for, not confirmed

struct VMRecord {
  std::string PublicID;
  std::string JobGroupID;
  std::string CorrelationID;
  std::string URL;
  std::string Alias;
  std::string Dataset;
  std::string Service;
  std::string ProjectDir;  // the working directory the VM was launched from
  std::optional<std::string> ArtifactID;
  std::optional<std::string> Version;
  int SandboxNumber = 0;  // 0 until its SSH files exist
  std::string SSHUser;
  std::string SSHHost;
  std::string SSHConfigPath;
  std::string SSHPrivateKeyPath;
  std::string CreatedAt;  // UTC, "2026-12-16T08:50:00Z"
  std::string State = kVMStateProvisioning;
  // The Hub branch Start Service last pushed, which a snapshot merges into `main` first.
  std::string LastPushedBranch;
  bool operator==(const VMRecord&) const = default;

  // The VM as the platform's own record: the fields tavro kept of it.
  sdk::Sandbox AsSandbox() const;
  // Set up far enough for its VM screen: SSH works and the launch finished.
  bool Resumable() const { return State != kVMStateProvisioning && !SSHHost.empty() && !SSHConfigPath.empty(); }
};

template <typename V, sdk::RecordOf<VMRecord> R>
void VisitFields(V& v, R& r) {
  v("public_id", r.PublicID, sdk::kAlways);
  v("job_group_id", r.JobGroupID, sdk::kAlways);
  v("correlation_id", r.CorrelationID, sdk::kOmitEmpty);
  v("url", r.URL, sdk::kAlways);
  v("alias", r.Alias, sdk::kAlways);
  v("dataset", r.Dataset, sdk::kAlways);
  v("service", r.Service, sdk::kAlways);
  v("project_dir", r.ProjectDir, sdk::kAlways);
  v("artifact_id", r.ArtifactID, sdk::kOmitEmpty);
  v("version", r.Version, sdk::kOmitEmpty);
  v("sandbox_number", r.SandboxNumber, sdk::kOmitEmpty);
  v("ssh_user", r.SSHUser, sdk::kOmitEmpty);
  v("ssh_host", r.SSHHost, sdk::kOmitEmpty);
  v("ssh_config_path", r.SSHConfigPath, sdk::kOmitEmpty);
  v("ssh_private_key_path", r.SSHPrivateKeyPath, sdk::kOmitEmpty);
  v("created_at", r.CreatedAt, sdk::kAlways);
  v("state", r.State, sdk::kAlways);
  v("last_pushed_branch", r.LastPushedBranch, sdk::kOmitEmpty);
}

// A record as it starts: the VM's identifiers from the creation answer, the launch's
// own values, state "provisioning", created now.
VMRecord NewVMRecord(const sdk::Sandbox& sandbox, std::string alias, std::string dataset, std::string service,
                     std::string projectDir, std::optional<std::string> artifactID,
                     std::optional<std::string> version);

// ~/.tavro/vms.
std::string VMRecordsDir();
// The record's file: the VM id with every byte outside [A-Za-z0-9_-] percent-encoded, so
// an id from the server can never name a path elsewhere.
std::string VMRecordPath(const std::string& publicID);

// Writes the record (0600, atomically; the folder 0700). Fails when HOME is not set.
base::Result<void> SaveVMRecord(const VMRecord& record);
// Removes the record; one already gone is fine.
base::Result<void> RemoveVMRecord(const std::string& publicID);

// What the records folder holds: readable records, oldest first, and one line for each
// file that could not be read (it is left where it is).
struct VMRecordList {
  std::vector<VMRecord> records;
  std::vector<std::string> problems;
};
VMRecordList LoadVMRecords();
// The record of one VM.
base::Result<VMRecord> LoadVMRecord(const std::string& publicID);

// Notes in the VM's record the Hub branch Start Service pushed (empty: none to merge any
// more). A VM without a record is left as it is.
base::Result<void> RememberPushedBranch(const std::string& publicID, const std::string& branch);

// "2026-12-16T08:50:00Z" for `t`, and back (nullopt for any other text).
std::string FormatUTC(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseUTC(const std::string& text);
// A short age: "45s", "12m", "3h 05m", "2d 4h"; "?" when the time cannot be read.
std::string AgeText(const std::string& createdAt, std::chrono::system_clock::time_point now);

}  // namespace tavro::cli
