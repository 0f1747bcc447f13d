#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"

namespace tavro::cli {

// What SyncFilesRespectingGitignore did.
struct SyncOutcome {
  // The paths of `keep` that the working tree does not publish: the clone must hold
  // their kept version (the caller checks them out), sorted.
  std::vector<std::string> leftToKeep;
  std::size_t written = 0;  // files and links written
  std::size_t removed = 0;  // files, links and directories removed
};

// Makes the work tree `dst` of a clone that is kept between runs hold what
// copyFilesRespectingGitignore would publish from `src` (the same walk, the same
// rules), touching only what differs, so that git's index can tell the rest unchanged
// from its stat data:
//   - a file whose size and modification time equal the working tree's is taken as
//     unchanged; otherwise the contents are compared, and a file is written (replaced,
//     never written in place) only when they differ. Its modification time is then set
//     to the working tree's, so the next run sees it unchanged at a glance;
//   - links are compared by their target text;
//   - whatever else `dst` holds (its ".git" at the top aside) is removed, unless `keep`
//     lists it: the files of the branch the clone builds on (relative paths), which a
//     fresh clone would have had as well.
// The top-level ".gitignore" is copied when `keep` has none, and removed when neither has
// one. Any error stops the sync and is returned.
base::Result<SyncOutcome> SyncFilesRespectingGitignore(const std::string& src, const std::string& dst,
                                                       const std::unordered_set<std::string>& keep);

}  // namespace tavro::cli
