#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"

namespace tavro::cli {

// Tells which paths of a work tree git ignores, with the answers `git check-ignore -q
// <path>` gives path by path, but from one `git check-ignore --stdin` process kept for
// the whole walk: a tree of thousands of files costs one process instead of one per path.
// Where git cannot answer for a path (it refuses a path beyond a symbolic link, or one
// inside a submodule, by exiting) that path counts as not ignored, as with the one-shot
// command, and a fresh process answers the next one.
class IgnoreChecker {
 public:
  // A checker for the work tree `dir`. Outside a git repository git is asked through a
  // scratch repository of our own whose work tree is `dir`, so its .gitignore files and
  // the user's global excludes still count (`git check-ignore --no-index` cannot run
  // outside a repository). Fails when git cannot be run or the scratch repository made.
  static base::Result<std::unique_ptr<IgnoreChecker>> For(const std::string& dir);
  ~IgnoreChecker();
  IgnoreChecker(const IgnoreChecker&) = delete;
  IgnoreChecker& operator=(const IgnoreChecker&) = delete;

  struct Query {
    std::string path;     // relative to the directory given to For
    bool is_dir = false;  // a real directory (not a link to one): directory-only patterns apply
  };
  // One answer per query, in order: true when git ignores the path. The queries are
  // written while the answers are read, so a long list never stalls on a full pipe.
  std::vector<bool> Ignored(const std::vector<Query>& queries);

  // How many git processes were started so far (one, unless git gave up on paths).
  int ProcessesStarted() const { return started_; }

 private:
  IgnoreChecker(std::string git, std::string dir, std::optional<base::ScratchDir> scratch)
      : git_(std::move(git)), dir_(std::move(dir)), scratch_(std::move(scratch)) {}
  bool Start();
  void Stop();
  // Answers for queries[from..]; returns how many were answered before git ended (all of
  // them when it did not).
  std::size_t Ask(const std::vector<Query>& queries, std::size_t from, std::vector<bool>& answers);

  std::string git_;
  std::string dir_;
  std::optional<base::ScratchDir> scratch_;  // holds "repo", the scratch repository, when dir_ has none
  std::shared_ptr<base::Process> process_;
  std::string pending_;      // answer bytes read but not yet complete
  int started_ = 0;
};

}  // namespace tavro::cli
