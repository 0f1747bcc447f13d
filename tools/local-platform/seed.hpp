#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::local_platform {

// A simulator of the catalogue, with the Hub repository it starts with.
struct SeedSimulator {
  sdk::SimulatorListItem item;
  // Present: the Hub holds a repository for it from the start, with these files
  // (path -> content) in one commit on "main"; an empty map makes an empty repository.
  std::optional<std::map<std::string, std::string>> repo_files;
};

struct SeedArtifact {
  std::string simulator;
  sdk::SimulatorVersion version;
};

// What the platform's catalogue and Hub hold at start.
//
// Seed file (JSON):
//   {"simulators": [{"id": 1, "name": "espocrm", "enabled": true, "sim_type": "web",
//                    "version_tag": "latest", ... any SimulatorListItem key ...,
//                    "repo": true | {"files": {"README.md": "..."}}}],
//    "artifacts": [{"simulator": "espocrm", "artifact_id": "...", "version": "v1",
//                   "dataset": "base", "created_at": "2025-01-01T00:00:00Z"}]}
struct Seed {
  std::vector<SeedSimulator> simulators;
  std::vector<SeedArtifact> artifacts;
};

base::Result<Seed> ParseSeed(std::string_view json_text);
base::Result<Seed> LoadSeedFile(const std::string& path);
// The seed used without --seed: enabled and disabled simulators, two with repositories.
const Seed& DefaultSeed();

// A simulator or repository name the platform accepts: 1 to 100 of [A-Za-z0-9._-], not
// starting with "." or "-", so it is safe as a path component and in a URL.
bool IsSafeName(std::string_view name);

}  // namespace tavro::local_platform
