#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// Copies the working tree `src` over `dst` the way git would see it: names starting
// with ".git" and ".tavro-hub.json" never travel, paths git ignores are skipped
// (ignored directories are not even entered), everything else is copied with its
// permission bits, replacing what `dst` holds. Files only in `dst` stay. A top-level
// ".gitignore" is copied only when `dst` has none. Symbolic links are read through;
// a link to a directory fails the copy. Any error stops the copy and is returned.
base::Result<void> copyFilesRespectingGitignore(const std::string& src, const std::string& dst);

}  // namespace tavro::cli
