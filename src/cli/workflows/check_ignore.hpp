#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "cli/utils/step_deadlines.hpp"

namespace tavro::cli {

// Reads answers of `git check-ignore -z --non-matching --verbose`: four NUL-terminated
// fields each (source, line number, pattern, path), the first three empty when no
// pattern matched. Appends one verdict per complete answer in `bytes` (true: ignored,
// which a matched "!" pattern is not), at most `max` of them, and returns how many bytes
// those answers used; an unfinished answer is left for the next read.
std::size_t ParseCheckIgnoreAnswers(std::string_view bytes, std::size_t max, std::vector<bool>& verdicts);

// Tells which paths of a work tree git ignores, with the answers `git check-ignore -q
// <path>` gives path by path, but from one `git check-ignore --stdin` process kept for
// the whole walk: a tree of thousands of files costs one process instead of one per path.
// Where git cannot answer for a path (it refuses a path beyond a symbolic link, or one
// inside a submodule, by exiting) that path counts as not ignored, as with the one-shot
// command, and a fresh process answers the next one.
class IgnoreChecker {
 public:
  // Null when `dir` is not inside a git work tree or git cannot be run: nothing is ignored.
  // A git that gives no answer for `stall` is stopped and the walk fails: counting the
  // rest as not ignored could publish files the user keeps out of the repository.
  static std::unique_ptr<IgnoreChecker> For(const std::string& dir,
                                            std::chrono::milliseconds stall = kLocalProbeDeadline);
  ~IgnoreChecker();
  IgnoreChecker(const IgnoreChecker&) = delete;
  IgnoreChecker& operator=(const IgnoreChecker&) = delete;

  struct Query {
    std::string path;     // relative to the directory given to For
    bool is_dir = false;  // a real directory (not a link to one): directory-only patterns apply
  };
  // One answer per query, in order: true when git ignores the path. The queries are
  // written while the answers are read, so a long list never stalls on a full pipe.
  // Fails only when git stalls.
  base::Result<std::vector<bool>> Ignored(const std::vector<Query>& queries);

  // How many git processes were started so far (one, unless git gave up on paths).
  int ProcessesStarted() const { return started_; }

 private:
  IgnoreChecker(std::string git, std::string dir, std::chrono::milliseconds stall)
      : git_(std::move(git)), dir_(std::move(dir)), stall_(stall) {}
  bool Start();
  void Stop();
  // Answers for queries[from..]; returns how many were answered before git ended (all of
  // them when it did not), or an error when git stalled.
  base::Result<std::size_t> Ask(const std::vector<Query>& queries, std::size_t from, std::vector<bool>& answers);

  std::string git_;
  std::string dir_;
  std::chrono::milliseconds stall_;
  std::shared_ptr<base::Process> process_;
  std::string pending_;      // answer bytes read but not yet complete
  int started_ = 0;
};

}  // namespace tavro::cli
