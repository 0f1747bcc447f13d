#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "cli/workflows/hub_git.hpp"

namespace tavro::cli {

// Publishes the working directory as the new branch `branch` of the Hub repository:
// the repository's default branch with the working tree laid over it (what
// copyFilesRespectingGitignore keeps; files of that branch the tree lacks keep their
// content there, other files the tree no longer has are gone), one commit "Sync from
// local workspace" when that differs from the default branch, pushed.
//
// The clone it works in is kept per service in HubCacheDir() and brought up to date on
// the next run: only what changed is copied and hashed again, and the Hub is asked only
// for what moved. A kept clone that is not plainly ours and for this repository (another
// origin, a damaged index, a leftover lock, a clone grown too large) is removed and made
// afresh, never trusted, and so is one on which any step before the push fails. Two
// runs for one service take turns. Without a cache folder the clone is temporary
// ("tavro-hub-*" in the temporary folder) and goes on every path.
base::Result<void> PublishWorkspace(const HubRepository& hub, const std::string& serviceName,
                                    const std::string& branch);

// $XDG_CACHE_HOME/tavro (an absolute XDG_CACHE_HOME only), else ~/.cache/tavro; nothing
// when neither can be named.
std::optional<std::string> HubCacheDir();

}  // namespace tavro::cli
