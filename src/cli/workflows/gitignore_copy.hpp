#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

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

// One entry of the working tree that is published, as the walk meets it.
struct PublishedEntry {
  std::string rel;   // relative to the tree's root, "/"-separated
  std::string path;  // in the working tree
  struct stat lst {};  // lstat of `path`: a directory, a regular file or a link
};

// The walk of copyFilesRespectingGitignore without the copying: `visit` gets every
// directory, regular file and link the copy would write, a directory before what it
// holds, the entries of a directory in lexical order. Links that lead out of `src` (or
// nowhere) are not visited; neither is anything below an ignored directory. The
// top-level ".gitignore" is not visited (its rule is the caller's). The first error,
// of the walk or of `visit`, ends it.
base::Result<void> WalkPublishedTree(const std::string& src,
                                     const std::function<base::Result<void>(const PublishedEntry&)>& visit);

// How a file of the working tree lands in a clone. Whatever `to` was (a file, a link,
// nothing) is replaced by a new file that is never seen half-written: the data goes to a
// temporary file beside it, which is renamed over it. A link at `to` is replaced, never
// written through. The file gets exactly `perm`.
base::Result<void> ReplaceWithFile(const std::string& to, std::string_view data, mode_t perm);
// The same for a symbolic link whose target text is `target`.
base::Result<void> ReplaceWithLink(const std::string& to, const std::string& target);
// The target text of the link at `path`.
base::Result<std::string> ReadLinkText(const std::string& path);

}  // namespace tavro::cli
