#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// Copies the working tree `src` over `dst` the way git would see it: names starting
// with ".git" and ".tavro-hub.json" never travel, paths git ignores are skipped
// (ignored directories are not even entered), everything else is copied with its
// permission bits, replacing what `dst` holds. Files only in `dst` stay. A top-level
// ".gitignore" is copied only when `dst` has none. Symbolic links in `src` are read
// through; one to a directory fails the copy unless git ignores it. Symbolic links in
// `dst` are replaced, never written through. Sockets, pipes and devices are left out.
// Any error stops the copy and is returned.
base::Result<void> copyFilesRespectingGitignore(const std::string& src, const std::string& dst);

}  // namespace tavro::cli
