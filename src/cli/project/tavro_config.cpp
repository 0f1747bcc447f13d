/*
 * Finds, reads and writes the project file. Reads are bounded in size, and writes replace the file
 * in one rename. The save functions always use the working directory.
 */
#include "cli/project/tavro_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::cli {

base::Result<sdk::TavroConfig> LoadTavroConfig(const std::string& projectDir) {
  const std::string path = projectDir.empty() ? std::string(kTavroConfigFile) : base::JoinPath(projectDir, kTavroConfigFile);
  auto text = base::ReadRegularFile(path, kMaxTavroConfigBytes);
  if (!text) return base::Fail(text.error());
  return sdk::DecodeTavroConfigYAML(*text);
}

base::Result<std::string> GetTavroConfigDir(const std::string& projectDir) {
  // A named directory is used as given; only the file inside it is checked.
  auto dir = projectDir.empty() ? base::CurrentDir() : base::Result<std::string>(projectDir);
  if (!dir) return base::Fail(dir.error());
  const std::string path = base::JoinPath(*dir, kTavroConfigFile);
  struct stat st {};
  // stat follows links, so a link to the file counts; errno is kept so callers can tell a missing
  // file apart.
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
  return *dir;
}

base::Result<void> SaveTavroConfig(const sdk::TavroConfig& config) {
  return base::ReplaceFileAtomic(kTavroConfigFile, sdk::EncodeYAML(config), 0644);
}

base::Result<DatasetAdded> SaveDatasetToTavroConfig(std::string_view name, const sdk::SimConfigDataset& dataset,
                                                    std::string_view service) {
  auto text = base::ReadRegularFile(kTavroConfigFile, kMaxTavroConfigBytes);
  // Only a missing file is tolerated; any other read error stops the save before anything is
  // written.
  if (!text && !text.error().Has(ENOENT)) return base::Fail(text.error());
  // A new file is what an empty one extended would be.
  auto added = AddDatasetToYAML(text ? *text : "", name, dataset, service);
  if (!added) return base::Fail(added.error());
  // An existing dataset of that name leaves the file untouched.
  if (added->already_there) return added;
  if (auto written = base::ReplaceFileAtomic(kTavroConfigFile, added->text, 0644); !written) {
    return base::Fail(written.error());
  }
  return added;
}

}  // namespace tavro::cli
