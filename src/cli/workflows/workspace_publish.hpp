#pragma once

#include <optional>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/result.hpp"
#include "cli/utils/file_lock.hpp"
#include "cli/workflows/hub_git.hpp"

namespace tavro::cli {

// What a publication leaves for the rest of Start Service: the kept clone stays locked
// while its housekeeping runs beside the VM's steps, and the value waits for both when
// it goes (a temporary clone is removed then).
class PublishedClone {
 public:
  PublishedClone() = default;
  PublishedClone(PublishedClone&&) = default;
  PublishedClone& operator=(PublishedClone&&) = delete;
  ~PublishedClone();

 private:
  friend base::Result<PublishedClone> PublishWorkspace(const HubRepository&, const std::string&,
                                                       const std::string&, const std::string&);
  std::optional<base::ScratchDir> scratch_;
  std::optional<FileLock> lock_;
  std::thread housekeeping_;
};

// Publishes the project `projectDir` (the working directory when empty) as the new
// branch `branch` of the Hub repository: the repository's default branch with the
// working tree laid over it (what
// copyFilesRespectingGitignore keeps; files of that branch the tree lacks keep their
// content there, other files the tree no longer has are gone), one commit "Sync from
// local workspace" when that differs from the default branch, pushed.
//
// The clone it works in is kept per service in HubCacheDir() and brought up to date on
// the next run: only what changed is copied and hashed again, the Hub is asked only for
// what moved, and only new objects are sent (the clone keeps a reachability bitmap, so
// git knows the Hub holds the files of earlier branches that are no ancestors of the
// new one). A kept clone that is not plainly ours and for this repository (another
// origin, a damaged index, a leftover lock) is removed and made afresh, never trusted,
// and so is one on which any step before the push fails. Two runs for one service take
// turns. Without a cache folder the clone is temporary ("tavro-hub-*" in the temporary
// folder).
base::Result<PublishedClone> PublishWorkspace(const HubRepository& hub, const std::string& serviceName,
                                              const std::string& branch, const std::string& projectDir = "");

// $XDG_CACHE_HOME/tavro (an absolute XDG_CACHE_HOME only), else ~/.cache/tavro; nothing
// when neither can be named.
std::optional<std::string> HubCacheDir();

}  // namespace tavro::cli
