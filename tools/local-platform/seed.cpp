/*
 * Turns a JSON seed document into a Seed. Each simulator entry is decoded as a SimulatorListItem
 * and checked for a safe, unique name and a unique positive id. An entry may carry a "repo" that
 * sets the files its Hub repository starts with. Artifacts are decoded as SimulatorVersion and
 * must name a simulator listed earlier, compared case-insensitively. ParseSeed stops at the first
 * problem with a message naming the entry. LoadSeedFile reads a file and then parses it, and
 * DefaultSeed parses the built-in document on its first call.
 */
#include "local-platform/seed.hpp"

#include <set>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::local_platform {
namespace {

using Json = nlohmann::ordered_json;

// Built-in catalogue: two enabled simulators with repositories (one with a full set of files), one
// enabled simulator without a repository, and two disabled ones, plus three artifacts that belong
// to the first two.
constexpr std::string_view kDefaultSeed = R"json({
  "simulators": [
    {"id": 1, "name": "espocrm", "description": "Open-source CRM with accounts, contacts and leads",
     "img_url": null, "enabled": true, "sim_type": "web", "job_name": "espocrm-sim",
     "internal_app_port": 8080, "version_tag": "latest", "image_uri": null,
     "repo": {"files": {
       "README.md": "# espocrm simulator\n\nStarts EspoCRM with its database.\n",
       ".gitignore": "node_modules/\n*.log\n",
       "docker-compose.yml": "services:\n  app:\n    image: espocrm/espocrm\n    ports:\n      - \"8080:80\"\n",
       "tavro-config.yml": "service: espocrm\ndatasets:\n    base:\n        compute:\n            cpus: 2\n            memory: 4096\n            disk: 20480\n            app_port: 8080\n            tavro_messaging_port: 9100\n        metadata:\n            name: EspoCRM\n        services:\n            app:\n                type: docker-compose\n"
     }}},
    {"id": 2, "name": "bugsink", "description": "Error tracking", "img_url": null, "enabled": true,
     "sim_type": "web", "job_name": "bugsink-sim", "internal_app_port": 8000, "version_tag": "1.4.0",
     "image_uri": null,
     "repo": {"files": {"README.md": "# bugsink simulator\n"}}},
    {"id": 3, "name": "calcom", "description": "Scheduling", "img_url": null, "enabled": true,
     "sim_type": "web", "job_name": null, "internal_app_port": 3000, "version_tag": "latest",
     "image_uri": null},
    {"id": 4, "name": "discourse", "description": "Discussion forum", "img_url": null, "enabled": false,
     "sim_type": "web", "job_name": null, "internal_app_port": null, "version_tag": "legacy",
     "image_uri": null},
    {"id": 5, "name": "legacy-erp", "description": null, "img_url": null, "enabled": false,
     "sim_type": "desktop", "job_name": null, "internal_app_port": null, "version_tag": "0.9",
     "image_uri": null}
  ],
  "artifacts": [
    {"simulator": "espocrm", "artifact_id": "art-seed-espocrm-1", "version": "v1", "dataset": "base",
     "created_at": "2025-01-10T09:00:00Z"},
    {"simulator": "espocrm", "artifact_id": "art-seed-espocrm-2", "version": "v2", "dataset": "sales",
     "created_at": "2025-02-14T16:30:00Z"},
    {"simulator": "bugsink", "artifact_id": "art-seed-bugsink-1", "version": "v1", "dataset": "base",
     "created_at": "2025-03-01T12:00:00Z"}
  ]
})json";

}  // namespace

// Checks each byte, so any non-ASCII byte fails. A leading dot also rules out "." and "..", and a
// leading dash is refused as well. Length counts bytes: 100 passes and 101 fails.
bool IsSafeName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Result<Seed> ParseSeed(std::string_view json_text) {
  auto parsed = sdk::ParseJSON(json_text);
  if (!parsed) return base::FailWrapped(parsed.error(), "seed: {}", parsed.error());
  const Json& root = *parsed;
  if (!root.is_object()) return base::Failf("seed: the document must be an object");
  Seed seed;
  std::set<int64_t> ids;
  std::set<std::string> names;
  // A missing list counts as empty, so "{}" is a valid seed with nothing in it.
  const Json sims = root.value("simulators", Json::array());
  if (!sims.is_array()) return base::Failf("seed: \"simulators\" must be a list");
  for (std::size_t i = 0; i < sims.size(); ++i) {
    const Json& entry = sims[i];
    auto item = sdk::DecodeJSONValue<sdk::SimulatorListItem>(entry);
    if (!item) return base::FailWrapped(item.error(), "seed: simulator {}: {}", i, item.error());
    if (!IsSafeName(item->Name)) return base::Failf("seed: simulator {}: unsafe name \"{}\"", i, item->Name);
    if (item->ID <= 0) return base::Failf("seed: simulator \"{}\": id must be positive", item->Name);
    // Ids must be unique exactly, while names must be unique after case folding, so "Foo" and
    // "foo" clash.
    if (!ids.insert(item->ID).second) return base::Failf("seed: simulator id {} appears twice", item->ID);
    if (!names.insert(base::CaseFold(item->Name)).second) {
      return base::Failf("seed: simulator name \"{}\" appears twice", item->Name);
    }
    // repo_files starts absent, which means no Hub repository; a missing, null or false "repo"
    // leaves it absent.
    SeedSimulator sim{*item, std::nullopt};
    if (entry.is_object() && entry.contains("repo")) {
      const Json& repo = entry["repo"];
      if (repo.is_boolean()) {
        // true gives an empty map, which makes an empty repository.
        if (repo.get<bool>()) sim.repo_files.emplace();
      } else if (repo.is_object()) {
        std::map<std::string, std::string> files;
        // An object without "files" gives an empty repository as well.
        const Json listed = repo.value("files", Json::object());
        if (!listed.is_object()) return base::Failf("seed: simulator \"{}\": \"files\" must be an object", item->Name);
        for (const auto& [path, content] : listed.items()) {
          // The checks run on the cleaned path and files are keyed by it, so two spellings that
          // clean to the same path keep only the later content. The ".." prefix test also refuses
          // a top-level name such as "..notes".
          const std::string clean = base::CleanPath(path);
          if (!content.is_string() || clean.empty() || base::IsAbsPath(clean) || clean.starts_with("..") ||
              clean.starts_with(".git/") || clean == ".git") {
            return base::Failf("seed: simulator \"{}\": bad repository file \"{}\"", item->Name, path);
          }
          files[clean] = content.get<std::string>();
        }
        sim.repo_files = std::move(files);
      } else if (!repo.is_null()) {
        return base::Failf("seed: simulator \"{}\": \"repo\" must be true, false or an object", item->Name);
      }
    }
    seed.simulators.push_back(std::move(sim));
  }
  const Json arts = root.value("artifacts", Json::array());
  if (!arts.is_array()) return base::Failf("seed: \"artifacts\" must be a list");
  for (std::size_t i = 0; i < arts.size(); ++i) {
    auto version = sdk::DecodeJSONValue<sdk::SimulatorVersion>(arts[i]);
    if (!version) return base::FailWrapped(version.error(), "seed: artifact {}: {}", i, version.error());
    // The simulator name comes from the raw entry, not the decoded version. A non-object entry or
    // a missing key gives "", which no listed name matches.
    const std::string sim = arts[i].is_object() ? arts[i].value("simulator", "") : "";
    // The lookup is case-folded, so an artifact may spell the name in another case; the artifact's
    // own spelling is what gets stored.
    if (!names.contains(base::CaseFold(sim))) {
      return base::Failf("seed: artifact {}: unknown simulator \"{}\"", i, sim);
    }
    if (version->ArtifactID.empty()) return base::Failf("seed: artifact {}: no artifact_id", i);
    seed.artifacts.push_back({sim, *version});
  }
  return seed;
}

base::Result<Seed> LoadSeedFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::FailWrapped(text.error(), "seed: {}", text.error());
  return ParseSeed(*text);
}

const Seed& DefaultSeed() {
  // A function-local static: it is initialised once, even with concurrent first calls, and every
  // call returns the same object.
  static const Seed kSeed = [] {
    auto seed = ParseSeed(kDefaultSeed);
    if (!seed) std::abort();  // the built-in text is checked by the tests
    return *seed;
  }();
  return kSeed;
}

}  // namespace tavro::local_platform
