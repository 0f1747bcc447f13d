#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// Copies the working tree `src` over `dst` (a clone that is then pushed to the Hub) the way
// git would see it: paths git ignores are skipped (ignored directories are not even
// entered), also when `src` is no git repository; everything else is copied with its
// permission bits, replacing what `dst` holds. Files only in `dst` stay. A top-level
// ".gitignore" is copied only when `dst` has none.
//
// Never copied, at any depth, whatever the ignore rules say: names starting with ".git",
// ".tavro-hub.json", and what this program keeps beside the project or that holds its
// secrets: ".env", ".sandbox.yaml", "tavro_error.log", "setup_error.txt", ".tavro".
//
// A symbolic link is copied as a link (its target text, as git stores it) when it leads
// to something inside `src`; one that leads outside, or nowhere, is left out with a debug
// line: its target's content (a private key, say) must never be published. Symbolic
// links in `dst` are replaced, never written through. Sockets, pipes and devices are left
// out. Any error stops the copy and is returned.
base::Result<void> copyFilesRespectingGitignore(const std::string& src, const std::string& dst);

}  // namespace tavro::cli
