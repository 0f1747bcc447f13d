#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// Connection settings of a simulator's database (also the entries of the custom file).
struct DBConfig {
  std::string DBType;  // "postgresql" or "mysql"
  std::string User;
  std::string Password;
  int DestPort = 0;  // the database's port on the VM
  std::vector<std::string> Databases;
  bool operator==(const DBConfig&) const = default;
};

template <typename V, sdk::RecordOf<DBConfig> R>
void VisitFields(V& v, R& r) {
  v("db_type", r.DBType, sdk::kAlways);
  v("user", r.User, sdk::kAlways);
  v("password", r.Password, sdk::kAlways);
  v("dest_port", r.DestPort, sdk::kAlways);
  v("databases", r.Databases, sdk::kAlways);
}

// What a look-up found: the settings when `found` (else an empty DBConfig), and a text
// for each "db" listener of the project file it passed over for want of a port or a
// user, which would otherwise send the cleanup to port 0 without a word.
struct DBConfigLookup {
  DBConfig config;
  bool found = false;
  std::vector<std::string> skipped;
};

// The built-in presets by service name; passwords come from the settings.
const std::map<std::string, DBConfig>& SimDBConfigs();

// ~/.tavro/custom_db_configs.json: settings the user entered, by service name.
std::string GetCustomDBConfigPath();
// The saved entries; empty when there is no file. Unreadable entries are left out
// (with a debug line) rather than failing.
std::map<std::string, DBConfig> LoadCustomDBConfigs();
// Adds or replaces the entry for `service`. The file holds passwords: owner-only (0600),
// replaced in one rename so a crash never leaves it torn.
base::Result<void> SaveCustomDBConfig(const std::string& service, const DBConfig& config);

// The first usable "db" listener of `dataset` in the tavro-config.yml of `projectDir`
// (the working directory when empty).
DBConfigLookup GetDBConfigFromTavroConfig(const std::string& dataset, const std::string& projectDir = "");
// The "base" dataset of the project file, then the custom entries, then the presets.
DBConfigLookup GetDBConfig(const std::string& service, const std::string& projectDir = "");
// `dataset` of the project file first, then as GetDBConfig.
DBConfigLookup GetDBConfigForDataset(const std::string& service, const std::string& dataset,
                                     const std::string& projectDir = "");

}  // namespace tavro::cli
