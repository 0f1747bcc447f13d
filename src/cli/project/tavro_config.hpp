#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/project/tavro_config_edit.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// The project file, "tavro-config.yml" in the project directory: the working directory
// at the moment of each call, unless a caller names the directory (the VM screen of a VM
// launched from another project works on that project). It is read afresh every time;
// nothing is cached.
inline constexpr const char* kTavroConfigFile = "tavro-config.yml";
// Far beyond any real project file; it keeps a link to /dev/zero or a huge file from
// taking the memory.
inline constexpr std::size_t kMaxTavroConfigBytes = std::size_t{4} << 20;

// Reads and decodes the project file. A missing or unreadable file, one that is not a
// regular file (a link to one is fine) or is larger than kMaxTavroConfigBytes, or YAML
// that does not fit the record, is an error; an empty file is an empty record.
base::Result<sdk::TavroConfig> LoadTavroConfig(const std::string& projectDir = "");

// The project directory (`projectDir`, or the working directory when empty), provided the
// project file exists there (any file type).
base::Result<std::string> GetTavroConfigDir(const std::string& projectDir = "");

// Replaces the project file with `config` as YAML (0644 when new). The new content
// replaces the old in one rename, so a crash never leaves a torn project file; a
// symbolic link at its name is replaced, never written through.
base::Result<void> SaveTavroConfig(const sdk::TavroConfig& config);

// Saves one dataset the user configured into the project file without losing anything
// in it: a new file holds the service and that dataset; an existing one gets the dataset
// added to its own text (AddDatasetToYAML), keeps a dataset of the same name untouched
// (`already_there`), and is never written when it cannot be read or extended safely.
// `service` empty: the file's own service, else "my-service".
base::Result<DatasetAdded> SaveDatasetToTavroConfig(std::string_view name, const sdk::SimConfigDataset& dataset,
                                                    std::string_view service);

}  // namespace tavro::cli
