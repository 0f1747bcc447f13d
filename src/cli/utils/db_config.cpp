/*
 * Finds a service's database connection settings from three sources in order: a usable "db"
 * listener in the project's tavro-config.yml, the user's saved entries in the custom JSON file,
 * then the built-in presets. Each look-up fills a DBConfigLookup, which also carries a text for
 * every listener that was passed over, so callers can report it. LoadCustomDBConfigs reads the
 * file leniently. SaveCustomDBConfig reloads it, sets one entry and rewrites the whole file.
 */
#include "cli/utils/db_config.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/tavro_dir.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {
namespace {

// Why a "db" listener cannot be used, or nothing when it can.
std::optional<std::string> UnusableListener(const sdk::SimConfigListener& listener) {
  // Reasons are collected rather than stopping at the first, so port 0 with an empty user gives
  // "no db_port and no db_user"; the two port checks exclude each other, so there are at most two
  // reasons.
  std::vector<std::string> missing;
  if (listener.DbPort <= 0) missing.push_back("no db_port");
  if (listener.DbPort > 65535) missing.push_back(fmt::format("db_port {} beyond 65535", listener.DbPort));
  if (listener.DbUser.empty()) missing.push_back("no db_user");
  if (missing.empty()) return std::nullopt;
  return base::Join(missing, " and ");
}

// Presets differ only in user, app database and the password taken from settings; each is
// PostgreSQL on 5432 with "postgres" listed before the app's own database.
DBConfig Preset(const std::string& service, const std::string& user, const std::string& app_database) {
  return {.DBType = "postgresql",
          .User = user,
          .Password = sdk::settings::PresetDBPassword(service),
          .DestPort = 5432,
          .Databases = {"postgres", app_database}};
}

}  // namespace

const std::map<std::string, DBConfig>& SimDBConfigs() {
  // Built once on the first call and returned by reference, so the map lives for the rest of the
  // program.
  static const std::map<std::string, DBConfig> presets = {
      {"bugsink", Preset("bugsink", "bugsink", "bugsink")},
      {"calcom", Preset("calcom", "unicorn_user", "calendso")},
      {"discourse", Preset("discourse", "discourse", "discourse")},
  };
  return presets;
}

std::string GetCustomDBConfigPath() { return base::JoinPath(TavroDir(), "custom_db_configs.json"); }

std::map<std::string, DBConfig> LoadCustomDBConfigs() {
  std::map<std::string, DBConfig> configs;
  // A missing file gives an empty map without a log line; text that is not JSON, or JSON that is
  // not an object, gives an empty map with a debug line.
  auto text = base::ReadFile(GetCustomDBConfigPath());
  if (!text) return configs;
  auto parsed = sdk::ParseJSON(*text);
  if (!parsed) {
    LogDebug("Failed to parse custom DB configs: {}", parsed.error());
    return configs;
  }
  if (!parsed->is_object()) {
    LogDebug("Failed to parse custom DB configs: {}", "the file does not hold a JSON object");
    return configs;
  }
  // An entry that does not decode is left out; the others still count.
  bool complete = true;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    DBConfig config;
    if (auto r = sdk::codec::DecodeJsonValue(it.value(), config, it.key()); !r) {
      LogDebug("Failed to parse custom DB configs: {}", r.error());
      complete = false;
      continue;
    }
    configs[it.key()] = std::move(config);
  }
  // The count is logged only when every entry decoded, so a partial load shows just its failure
  // lines.
  if (complete) LogDebug("Loaded {} custom DB configs", configs.size());
  return configs;
}

base::Result<void> SaveCustomDBConfig(const std::string& service, const DBConfig& config) {
  auto configs = LoadCustomDBConfigs();
  // Replaces any earlier entry of that name. Entries that failed to decode are not in `configs`,
  // so they are absent from the rewritten file.
  configs[service] = config;
  const std::string path = GetCustomDBConfigPath();
  if (auto made = MakeTavroDir(); !made) {
    return base::FailWrapped(made.error(), "failed to create config directory: {}", made.error());
  }
  // Members sorted by service name (std::map), two blanks per level, no final newline.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [name, entry] : configs) {
    auto value = sdk::codec::EncodeJsonValue(entry);
    // An empty list is written as [] explicitly, whatever the encoder produced for it.
    if (entry.Databases.empty()) value["databases"] = nlohmann::ordered_json::array();
    doc[name] = std::move(value);
  }
  // It holds database passwords: 0600, also over a file someone left readable.
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const nlohmann::json::exception&) {
    // JSON holds only UTF-8; the file stays as it was rather than the program ending.
    return base::Failf("failed to write config file: the settings hold text that is not valid UTF-8");
  }
  if (auto written = base::WritePrivateFileAtomic(path, text); !written) {
    return base::FailWrapped(written.error(), "failed to write config file: {}", written.error());
  }
  LogDebug("Saved custom DB config for service: {}", service);
  return {};
}

DBConfigLookup GetDBConfigFromTavroConfig(const std::string& dataset, const std::string& projectDir) {
  auto config = LoadTavroConfig(projectDir);
  if (!config) {
    LogDebug("Failed to load tavro-config.yml: {}", config.error());
    return {};
  }
  auto found = config->Datasets.find(dataset);
  if (found == config->Datasets.end()) {
    LogDebug("Dataset '{}' not found in tavro-config.yml", dataset);
    return {};
  }
  DBConfigLookup lookup;
  if (found->second.Listeners) {
    for (const auto& [name, listener] : *found->second.Listeners) {
      // Only "db" listeners count. The first usable one, in the container's iteration order, ends
      // the search.
      if (listener.Type != "db") continue;
      if (const auto why = UnusableListener(listener)) {
        // The names come from the project file, which may come from anyone.
        lookup.skipped.push_back(fmt::format("DB listener \"{}\" of dataset \"{}\" in tavro-config.yml skipped: {}",
                                             base::TerminalSafe(name), base::TerminalSafe(dataset), *why));
        LogDebug("{}", lookup.skipped.back());
        continue;
      }
      // A listener names a single database, so Databases holds exactly that one, even when
      // DbDatabase is empty.
      DBConfig db{.DBType = listener.DbType,
                  .User = listener.DbUser,
                  .Password = listener.DbPassword,
                  .DestPort = listener.DbPort,
                  .Databases = {listener.DbDatabase}};
      LogDebug("Found DB config in tavro-config.yml for dataset '{}': type={}, port={}", dataset, db.DBType,
               db.DestPort);
      lookup.config = std::move(db);
      lookup.found = true;
      return lookup;
    }
  }
  // `found` stays false, but the skipped texts gathered above still reach the caller.
  LogDebug("No DB listener found in tavro-config.yml for dataset '{}'", dataset);
  return lookup;
}

namespace {

// The user's saved entry for `service`, else its preset, into `lookup`.
DBConfigLookup SavedOrPreset(const std::string& service, DBConfigLookup lookup) {
  const auto custom = LoadCustomDBConfigs();
  if (auto it = custom.find(service); it != custom.end()) {
    LogDebug("Using custom DB config for service: {}", service);
    lookup.config = it->second;
  } else if (auto preset = SimDBConfigs().find(service); preset != SimDBConfigs().end()) {
    LogDebug("Using preset DB config for service: {}", service);
    lookup.config = preset->second;
  } else {
    // Neither source knows the service: `config` and `found` stay as passed in, and the skipped
    // texts are kept.
    return lookup;
  }
  lookup.found = true;
  return lookup;
}

}  // namespace

DBConfigLookup GetDBConfig(const std::string& service, const std::string& projectDir) {
  // The project file is searched under the "base" dataset whatever the service. `service` only
  // selects the custom or preset entry.
  DBConfigLookup lookup = GetDBConfigFromTavroConfig("base", projectDir);
  if (lookup.found) {
    LogDebug("Using DB config from tavro-config.yml for service: {}", service);
    return lookup;
  }
  return SavedOrPreset(service, std::move(lookup));
}

DBConfigLookup GetDBConfigForDataset(const std::string& service, const std::string& dataset,
                                     const std::string& projectDir) {
  DBConfigLookup own = GetDBConfigFromTavroConfig(dataset, projectDir);
  if (own.found) {
    LogDebug("Using DB config from tavro-config.yml for service: {}, dataset: {}", service, dataset);
    return own;
  }
  // "base" has been looked at already when it is the dataset.
  if (dataset == "base") return SavedOrPreset(service, std::move(own));
  // This repeats the "base" listener look-up, then the custom and preset ones.
  DBConfigLookup rest = GetDBConfig(service, projectDir);
  // The dataset's own passed-over listeners first.
  own.skipped.insert(own.skipped.end(), std::make_move_iterator(rest.skipped.begin()),
                     std::make_move_iterator(rest.skipped.end()));
  // For example, own skipped ["A"] and rest skipped ["B"] give ["A", "B"] on the returned lookup.
  rest.skipped = std::move(own.skipped);
  return rest;
}

}  // namespace tavro::cli
