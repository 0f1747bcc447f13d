/*
 * Defines the records stored in the project file and exchanged with the platform, each with a
 * VisitFields template listing its fields in output order as key, member and FieldRule. Because R
 * is constrained by RecordOf, the same list serves const records when encoding and mutable ones
 * when decoding. A record's keys and omission rules exist only in its VisitFields, so a member
 * without an entry there is neither written nor read. Each record defaults operator== for
 * field-by-field comparison.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tavro::sdk {

// Any JSON value, kept as found (used where the platform allows free-form data).
using AnyValue = nlohmann::json;

// How an encoder treats a field whose value is empty ("", 0, false, unset, no entries).
enum class Omit { kNever, kEmpty };

// JSON and YAML are ruled separately; decoders ignore both.
struct FieldRule {
  Omit json = Omit::kNever;
  Omit yaml = Omit::kNever;
};

// kAlways writes a field even when empty, kOmitEmpty drops it in both formats, and
// kJsonAlwaysYamlOmit drops it only in YAML.
inline constexpr FieldRule kAlways{};
inline constexpr FieldRule kOmitEmpty{Omit::kEmpty, Omit::kEmpty};
inline constexpr FieldRule kJsonAlwaysYamlOmit{Omit::kNever, Omit::kEmpty};

// `R` is T or const T; lets one field list serve encoders and decoders alike.
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// ---- Records of the project file (also sent as JSON) ----

struct Variable {
  std::string Name;
  std::string Value;
  bool operator==(const Variable&) const = default;
};

struct SimConfigCompute {
  // These are always written, so an unset value appears as 0; an absent key on decode leaves 0.
  int32_t Cpus = 0;
  int32_t Memory = 0;
  int32_t Disk = 0;
  int32_t AppPort = 0;
  int32_t TavroMessagingPort = 0;
  bool operator==(const SimConfigCompute&) const = default;
};

struct SimConfigMetadata {
  std::string Favicon;
  std::string Name;
  std::string Description;
  std::string SourceCodeUrl;
  std::string StartUrl;
  std::string License;
  // An empty list is omitted in both formats by its kOmitEmpty rule.
  std::vector<Variable> Variables;
  std::string FlowsPath;
  bool operator==(const SimConfigMetadata&) const = default;
};

struct SimConfigService {
  std::string Type;
  std::string File;
  std::vector<std::string> RequiredHealthyContainers;
  // Omitted when 0.
  int32_t HealthyWaitTimeout = 0;
  bool operator==(const SimConfigService&) const = default;
};

struct SimConfigListener {
  std::string Type;
  std::string DbType;
  std::string DbHost;
  int32_t DbPort = 0;
  std::string DbUser;
  std::string DbPassword;
  std::string DbDatabase;
  std::string Schema;
  // Optional, so unset (omitted) differs from false (written).
  std::optional<bool> TruncateTables;
  // Each entry is kept as any JSON value, such as a string or a mapping.
  std::vector<AnyValue> AuditIgnoreTables;
  std::string TargetDir;
  // False is omitted, because its rule treats false as empty.
  bool WatchEnabled = false;
  std::vector<std::string> WatchPatterns;
  std::vector<std::string> IgnorePatterns;
  std::string SeedDataPath;
  std::vector<std::string> SeedDataPaths;
  std::vector<std::string> Volumes;
  bool operator==(const SimConfigListener&) const = default;
};

struct SimConfigDataset {
  SimConfigCompute Compute;
  SimConfigMetadata Metadata;
  // nullopt is "absent" (null in JSON); an empty map is written as {}.
  std::optional<std::map<std::string, SimConfigService>> Services;
  std::optional<std::map<std::string, SimConfigListener>> Listeners;
  bool operator==(const SimConfigDataset&) const = default;
};

struct TavroConfig {
  std::string Service;
  // Encoded in byte order of keys in both JSON and YAML.
  std::map<std::string, SimConfigDataset> Datasets;
  bool operator==(const TavroConfig&) const = default;
};

// ---- Wire records ----

struct Sandbox {
  std::string JobId;
  std::string PublicId;
  std::string JobGroupId;
  std::string Url;
  std::string Status;
  std::string CorrelationId;
  bool operator==(const Sandbox&) const = default;
};

struct SimulatorListItem {
  int64_t ID = 0;
  std::string Name;
  // Unset optionals encode as null, and a JSON null decodes back to unset.
  std::optional<std::string> Description;
  std::optional<std::string> ImgURL;
  bool Enabled = false;
  std::string SimType;
  std::optional<std::string> JobName;
  std::optional<int64_t> InternalAppPort;
  std::string VersionTag;
  std::optional<std::string> ImageURI;
  bool operator==(const SimulatorListItem&) const = default;
};

struct SimulatorVersion {
  std::string ArtifactID;
  std::string Version;
  std::string Dataset;
  std::string CreatedAt;
  bool operator==(const SimulatorVersion&) const = default;
};

struct CreateSnapshotRequest {
  std::string Service;
  std::string GitHash;
  std::string Dataset;
  // Sent under the key tavro_config, not a name derived from the member.
  std::string DatasetConfig;
  std::string Flows;
  // Omitted only when unset; a set 0 is still sent.
  std::optional<int32_t> InternalAppPort;
  std::optional<int32_t> MessagingPort;
  bool operator==(const CreateSnapshotRequest&) const = default;
};

struct CreateSnapshotResponse {
  std::string ArtifactId;
  std::string Status;
  std::string Timestamp;
  std::string CorrelationId;
  std::string S3Uri;
  std::string GitHash;
  bool operator==(const CreateSnapshotResponse&) const = default;
};

struct StartWorkerRequest {
  std::string Service;
  std::string Dataset;
  // Nests a whole dataset record; its rule is kAlways, so unset is sent as null.
  std::optional<SimConfigDataset> TavroDatasetConfig;
  std::optional<int32_t> Timeout;
  bool operator==(const StartWorkerRequest&) const = default;
};

struct StartWorkerResponse {
  std::string Status;
  std::string Timestamp;
  std::string CorrelationId;
  bool operator==(const StartWorkerResponse&) const = default;
};

struct GiteaCredentials {
  std::string Username;
  std::string Password;
  std::string OrgName;
  bool operator==(const GiteaCredentials&) const = default;
};

struct GiteaSimulator {
  int64_t ID = 0;
  std::string Name;
  bool HasRepo = false;
  std::string GiteaRepoOwner;
  std::string GiteaRepoName;
  bool operator==(const GiteaSimulator&) const = default;
};

struct GiteaRepository {
  std::string Name;
  std::string FullName;
  std::string CloneURL;
  std::string SSHURL;
  std::string Description;
  bool Private = false;
  bool HasRepo = false;
  bool operator==(const GiteaRepository&) const = default;
};

// ---- Field lists, in declaration order: what the codecs walk ----

template <typename V, RecordOf<Variable> R>
void VisitFields(V& v, R& r) {
  // Call order here is key order in the output.
  v("name", r.Name, kAlways);
  v("value", r.Value, kAlways);
}

template <typename V, RecordOf<SimConfigCompute> R>
void VisitFields(V& v, R& r) {
  v("cpus", r.Cpus, kAlways);
  v("memory", r.Memory, kAlways);
  v("disk", r.Disk, kAlways);
  v("app_port", r.AppPort, kAlways);
  v("tavro_messaging_port", r.TavroMessagingPort, kAlways);
}

template <typename V, RecordOf<SimConfigMetadata> R>
void VisitFields(V& v, R& r) {
  v("favicon", r.Favicon, kOmitEmpty);
  v("name", r.Name, kAlways);
  v("description", r.Description, kOmitEmpty);
  v("source_code_url", r.SourceCodeUrl, kOmitEmpty);
  v("start_url", r.StartUrl, kOmitEmpty);
  v("license", r.License, kOmitEmpty);
  v("variables", r.Variables, kOmitEmpty);
  v("flows_path", r.FlowsPath, kOmitEmpty);
}

template <typename V, RecordOf<SimConfigService> R>
void VisitFields(V& v, R& r) {
  v("type", r.Type, kAlways);
  v("file", r.File, kOmitEmpty);
  v("required_healthy_containers", r.RequiredHealthyContainers, kOmitEmpty);
  v("healthy_wait_timeout", r.HealthyWaitTimeout, kOmitEmpty);
}

template <typename V, RecordOf<SimConfigListener> R>
void VisitFields(V& v, R& r) {
  v("type", r.Type, kAlways);
  v("db_type", r.DbType, kOmitEmpty);
  v("db_host", r.DbHost, kOmitEmpty);
  v("db_port", r.DbPort, kOmitEmpty);
  v("db_user", r.DbUser, kOmitEmpty);
  // kAlways, so it is written even when empty, unlike its neighbours.
  v("db_password", r.DbPassword, kAlways);
  v("db_database", r.DbDatabase, kOmitEmpty);
  v("schema", r.Schema, kOmitEmpty);
  // Omitted only when unset, not when false.
  v("truncate_tables", r.TruncateTables, kOmitEmpty);
  v("audit_ignore_tables", r.AuditIgnoreTables, kOmitEmpty);
  v("target_dir", r.TargetDir, kOmitEmpty);
  v("watch_enabled", r.WatchEnabled, kOmitEmpty);
  v("watch_patterns", r.WatchPatterns, kOmitEmpty);
  v("ignore_patterns", r.IgnorePatterns, kOmitEmpty);
  v("seed_data_path", r.SeedDataPath, kOmitEmpty);
  v("seed_data_paths", r.SeedDataPaths, kOmitEmpty);
  v("volumes", r.Volumes, kOmitEmpty);
}

template <typename V, RecordOf<SimConfigDataset> R>
void VisitFields(V& v, R& r) {
  v("compute", r.Compute, kAlways);
  v("metadata", r.Metadata, kAlways);
  // In JSON, unset is null and an empty map is {}; in YAML both are omitted.
  v("services", r.Services, kJsonAlwaysYamlOmit);
  v("listeners", r.Listeners, kJsonAlwaysYamlOmit);
}

template <typename V, RecordOf<TavroConfig> R>
void VisitFields(V& v, R& r) {
  // Both omittable, so an empty config encodes to {} in JSON.
  v("service", r.Service, kOmitEmpty);
  v("datasets", r.Datasets, kOmitEmpty);
}

template <typename V, RecordOf<Sandbox> R>
void VisitFields(V& v, R& r) {
  v("job_id", r.JobId, kAlways);
  v("public_id", r.PublicId, kAlways);
  v("job_group_id", r.JobGroupId, kAlways);
  v("url", r.Url, kOmitEmpty);
  v("status", r.Status, kOmitEmpty);
  v("correlation_id", r.CorrelationId, kOmitEmpty);
}

template <typename V, RecordOf<SimulatorListItem> R>
void VisitFields(V& v, R& r) {
  v("id", r.ID, kAlways);
  v("name", r.Name, kAlways);
  // The optionals here are kAlways, so unset values are sent as null.
  v("description", r.Description, kAlways);
  v("img_url", r.ImgURL, kAlways);
  v("enabled", r.Enabled, kAlways);
  v("sim_type", r.SimType, kAlways);
  v("job_name", r.JobName, kAlways);
  v("internal_app_port", r.InternalAppPort, kAlways);
  v("version_tag", r.VersionTag, kAlways);
  v("image_uri", r.ImageURI, kAlways);
}

template <typename V, RecordOf<SimulatorVersion> R>
void VisitFields(V& v, R& r) {
  v("artifact_id", r.ArtifactID, kAlways);
  v("version", r.Version, kAlways);
  v("dataset", r.Dataset, kAlways);
  v("created_at", r.CreatedAt, kAlways);
}

template <typename V, RecordOf<CreateSnapshotRequest> R>
void VisitFields(V& v, R& r) {
  v("service", r.Service, kOmitEmpty);
  v("git_hash", r.GitHash, kOmitEmpty);
  v("dataset", r.Dataset, kOmitEmpty);
  v("tavro_config", r.DatasetConfig, kOmitEmpty);
  v("flows", r.Flows, kOmitEmpty);
  v("internal_app_port", r.InternalAppPort, kOmitEmpty);
  v("messaging_port", r.MessagingPort, kOmitEmpty);
}

template <typename V, RecordOf<CreateSnapshotResponse> R>
void VisitFields(V& v, R& r) {
  v("artifact_id", r.ArtifactId, kAlways);
  v("status", r.Status, kAlways);
  v("timestamp", r.Timestamp, kAlways);
  v("correlation_id", r.CorrelationId, kAlways);
  v("s3_uri", r.S3Uri, kAlways);
  v("git_hash", r.GitHash, kOmitEmpty);
}

template <typename V, RecordOf<StartWorkerRequest> R>
void VisitFields(V& v, R& r) {
  v("service", r.Service, kOmitEmpty);
  v("dataset", r.Dataset, kAlways);
  v("tavro_dataset_config", r.TavroDatasetConfig, kAlways);
  // Omitted only when unset; a set 0 is sent.
  v("timeout", r.Timeout, kOmitEmpty);
}

template <typename V, RecordOf<StartWorkerResponse> R>
void VisitFields(V& v, R& r) {
  v("status", r.Status, kAlways);
  v("timestamp", r.Timestamp, kAlways);
  v("correlation_id", r.CorrelationId, kAlways);
}

template <typename V, RecordOf<GiteaCredentials> R>
void VisitFields(V& v, R& r) {
  v("username", r.Username, kAlways);
  v("password", r.Password, kAlways);
  v("org_name", r.OrgName, kAlways);
}

template <typename V, RecordOf<GiteaSimulator> R>
void VisitFields(V& v, R& r) {
  v("id", r.ID, kAlways);
  v("name", r.Name, kAlways);
  v("has_repo", r.HasRepo, kAlways);
  v("gitea_repo_owner", r.GiteaRepoOwner, kAlways);
  v("gitea_repo_name", r.GiteaRepoName, kAlways);
}

template <typename V, RecordOf<GiteaRepository> R>
void VisitFields(V& v, R& r) {
  v("name", r.Name, kAlways);
  v("full_name", r.FullName, kAlways);
  v("clone_url", r.CloneURL, kAlways);
  v("ssh_url", r.SSHURL, kAlways);
  v("description", r.Description, kAlways);
  v("private", r.Private, kAlways);
  v("has_repo", r.HasRepo, kAlways);
}

}  // namespace tavro::sdk
