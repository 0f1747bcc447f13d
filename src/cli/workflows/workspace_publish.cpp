#include "cli/workflows/workspace_publish.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/workflows/tree_sync.hpp"

namespace tavro::cli {
namespace {

// git's object name of the empty tree, which it knows without having it stored.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// Past this many loose objects the kept clone is packed again (beside the VM's steps).
constexpr long long kRepackLooseObjects = 2000;
// Local branch the kept clone commits on; only the pushed name matters.
constexpr const char* kLocalBranch = "refs/heads/tavro-publish";

// Every git run in a kept clone: a clone that stays on disk must never run hooks it
// may have come to hold.
std::vector<std::string> InClone(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "core.hooksPath=/dev/null"});
  return args;
}

StepOutcome CloneGit(std::vector<std::string> args, const std::string& dir, std::optional<std::string> input = {},
                     std::chrono::milliseconds deadline = kLocalGitDeadline) {
  args = InClone(std::move(args));
  args.insert(args.begin(), "git");
  return Outcome(base::Run({.args = std::move(args), .dir = dir, .input = std::move(input), .timeout = deadline}));
}

// A probe's standard output, or nothing when git failed.
std::optional<std::string> Probe(std::vector<std::string> args, const std::string& dir) {
  args = InClone(std::move(args));
  args.insert(args.begin(), "git");
  auto r = base::Run(
      {.args = std::move(args), .dir = dir, .capture = base::Capture::kStdoutOnly, .timeout = kLocalProbeDeadline});
  if (!r || !r->status.Success()) return std::nullopt;
  return r->output;
}

base::Error StepError(const StepOutcome& s, std::string_view what) {
  return base::Wrapf(*s.error, "{}: {}\nOutput: {}", what, *s.error, s.output);
}

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nul = text.find('\0', start);
    if (nul == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

std::string JoinNul(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += p;
    out += '\0';
  }
  return out;
}

// Why the kept clone at `dir` cannot be trusted for `url`, or nothing when it can.
std::optional<std::string> Distrust(const std::string& dir, const std::string& url) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "not our folder";
  const std::string git_dir = base::JoinPath(dir, ".git");
  if (::lstat(git_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no repository of its own";
  const auto config =
      Probe({"config", "--null", "--get-regexp", "^(remote\\.origin\\.url|core\\.worktree|core\\.bare)$"}, dir);
  if (!config) return "its configuration cannot be read";
  bool origin = false;
  for (const auto& entry : SplitNul(*config)) {
    const auto nl = entry.find('\n');
    const std::string key = entry.substr(0, nl);
    const std::string value = nl == std::string::npos ? "" : entry.substr(nl + 1);
    if (key == "remote.origin.url") {
      if (value != url) return "its origin is another repository";
      origin = true;
    } else if (key == "core.worktree" || (key == "core.bare" && value != "false")) {
      return "its work tree is elsewhere";
    }
  }
  if (!origin) return "it has no origin";
  return std::nullopt;
}

// Whether the kept clone wants packing: without a reachability bitmap, git push only
// knows the Hub holds what is reachable from the new commit's own ancestors, and would
// send every file that the default branch lacks each time; loose objects pile up too.
bool WantsRepack(const std::string& dir) {
  std::error_code ec;
  bool bitmap = false;
  for (const auto& e : std::filesystem::directory_iterator(base::JoinPath(dir, ".git/objects/pack"), ec)) {
    bitmap = bitmap || e.path().extension() == ".bitmap";
  }
  if (!bitmap) return true;
  const auto counted = Probe({"count-objects"}, dir);
  const auto fields = base::Fields(counted.value_or(""));
  long long loose = 0;
  return fields.empty() || !base::ParseInt(fields[0], loose) || loose > kRepackLooseObjects;
}

// The commit the default branch of the Hub repository points at now, fetched into the
// kept clone when it lacks it; nothing when the repository has no default branch yet.
base::Result<std::optional<std::string>> RefreshBase(const HubRepository& hub, const std::string& dir) {
  const std::string& url = hub.repository.CloneURL;
  auto listed = RunHubGit(url, hub.credentials, InClone({"ls-remote", "--symref", "origin", "HEAD"}), dir);
  if (listed.error) return base::Fail(StepError(listed, "failed to clone repo"));
  std::string ref, sha;
  for (const auto& line : base::Split(listed.output, "\n")) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.substr(tab + 1) != "HEAD") continue;
    if (line.starts_with("ref: ")) {
      ref = line.substr(5, tab - 5);
    } else {
      sha = line.substr(0, tab);
    }
  }
  if (sha.empty()) return std::optional<std::string>();
  if (Probe({"cat-file", "-e", sha + "^{commit}"}, dir)) return std::optional<std::string>(sha);
  const std::string wanted = ref.empty() ? sha : ref;
  auto fetched = RunHubGit(url, hub.credentials, InClone({"fetch", "--quiet", "--no-tags", "origin", wanted}), dir);
  if (fetched.error) return base::Fail(StepError(fetched, "failed to clone repo"));
  auto head = Probe({"rev-parse", "--verify", "--quiet", "FETCH_HEAD^{commit}"}, dir);
  if (!head) return base::Failf("failed to clone repo: the fetched default branch is no commit");
  return std::optional<std::string>(base::Trim(*head));
}

// Clones the repository into `dir` (which must not exist) and returns the commit checked out.
base::Result<std::optional<std::string>> CloneAfresh(const HubRepository& hub, const std::string& dir) {
  const std::string& url = hub.repository.CloneURL;
  // No automatic housekeeping in the middle of a Start Service: a commit of thousands of
  // new files would set off a repack of the whole clone.
  auto cloned = RunHubGit(url, hub.credentials,
                          InClone({"clone", "-c", "gc.auto=0", "-c", "maintenance.auto=false", "--", url, dir}),
                          base::DirName(dir));
  if (cloned.error) return base::Fail(StepError(cloned, "failed to clone repo"));
  auto head = Probe({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}, dir);
  if (!head) return std::optional<std::string>();  // an empty repository, or a default branch not born yet
  return std::optional<std::string>(base::Trim(*head));
}

// git commit needs an author and a committer; a developer for whom git can name
// neither (no user.email, no EMAIL, no usable host name) still gets their tree published,
// under a neutral identity. `git var` fails exactly where the commit would.
std::vector<std::pair<std::string, std::string>> FallbackIdentity(const std::string& clone) {
  bool known = true;
  for (const char* who : {"GIT_AUTHOR_IDENT", "GIT_COMMITTER_IDENT"}) known = known && Probe({"var", who}, clone);
  if (known) return {};
  return {{"GIT_AUTHOR_NAME", "tavro"},
          {"GIT_AUTHOR_EMAIL", "tavro@localhost"},
          {"GIT_COMMITTER_NAME", "tavro"},
          {"GIT_COMMITTER_EMAIL", "tavro@localhost"}};
}

// Index entries git now ignores that the base branch does not hold: a fresh clone would
// never have added them, so they leave the commit.
base::Result<void> DropNewlyIgnored(const std::string& dir, const std::unordered_set<std::string>& base_files) {
  auto listed = Probe({"ls-files", "-z", "--cached", "--ignored", "--exclude-standard"}, dir);
  if (!listed) return base::Failf("git add failed: the ignored files cannot be listed");
  std::vector<std::string> dropped;
  for (auto& path : SplitNul(*listed)) {
    if (!base_files.contains(path)) dropped.push_back(std::move(path));
  }
  if (dropped.empty()) return {};
  auto s = CloneGit(
      {"--literal-pathspecs", "rm", "--cached", "--quiet", "--pathspec-from-file=-", "--pathspec-file-nul"}, dir,
      JoinNul(dropped));
  if (s.error) return base::Fail(StepError(s, "git add failed"));
  return {};
}

// In the clone at `dir` (made when missing): HEAD on the base branch, the working tree
// synced over it, everything staged and, when it differs from the base, committed.
// `reused` tells whether a clone already there was taken.
base::Result<void> BuildCommit(const HubRepository& hub, const std::string& dir, const std::string& cwd,
                               bool& reused) {
  reused = false;
  std::optional<std::string> base_commit;
  if (base::Exists(dir)) {
    if (const auto why = Distrust(dir, hub.repository.CloneURL)) {
      LogDebug("Not using the kept clone {}: {}", dir, *why);
      if (auto removed = base::RemoveAll(dir); !removed) return removed;
    }
  }
  if (base::Exists(dir)) {
    reused = true;
    auto refreshed = RefreshBase(hub, dir);
    if (!refreshed) return base::Fail(refreshed.error());
    base_commit = *refreshed;
  } else {
    auto cloned = CloneAfresh(hub, dir);
    if (!cloned) return base::Fail(cloned.error());
    base_commit = *cloned;
  }

  // The branch grows from the default branch, as a fresh clone's would.
  StepOutcome s = CloneGit({"symbolic-ref", "HEAD", kLocalBranch}, dir);
  if (!s.error) {
    s = base_commit ? CloneGit({"update-ref", kLocalBranch, *base_commit}, dir)
                    : CloneGit({"update-ref", "-d", kLocalBranch}, dir);
  }
  if (s.error) return base::Fail(StepError(s, "git checkout failed"));
  std::unordered_set<std::string> base_files;
  if (base_commit) {
    auto listed = Probe({"ls-tree", "-r", "-z", "--name-only", "--full-tree", *base_commit}, dir);
    if (!listed) return base::Failf("git checkout failed: the files of {} cannot be listed", *base_commit);
    for (auto& path : SplitNul(*listed)) base_files.insert(std::move(path));
  }

  auto synced = SyncFilesRespectingGitignore(cwd, dir, base_files);
  if (!synced) return base::FailWrapped(synced.error(), "failed to copy files: {}", synced.error());
  LogDebug("Working tree synced into {}: {} written, {} removed", dir, synced->written, synced->removed);
  if (base_commit && !synced->leftToKeep.empty()) {
    // Unchanged files are left alone: checkout writes only those that differ.
    s = CloneGit({"--literal-pathspecs", "checkout", "--quiet", *base_commit, "--pathspec-from-file=-",
                  "--pathspec-file-nul"},
                 dir, JoinNul(synced->leftToKeep));
    if (s.error) return base::Fail(StepError(s, "git checkout failed"));
  }
  if (s = CloneGit({"add", "--all"}, dir); s.error) return base::Fail(StepError(s, "git add failed"));
  if (auto dropped = DropNewlyIgnored(dir, base_files); !dropped) return dropped;

  // The index against the base: what `git status --porcelain` would report once all is
  // staged, without looking at the work tree again.
  auto diff = base::Run({.args = {"git", "-c", "core.hooksPath=/dev/null", "diff-index", "--cached", "--quiet",
                                  base_commit.value_or(kEmptyTree), "--"},
                         .dir = dir,
                         .capture = base::Capture::kStdoutOnly,
                         .timeout = kLocalGitDeadline});
  if (!diff) return base::FailWrapped(diff.error(), "git status failed: {}", diff.error());
  if (diff->status.code != 0 && diff->status.code != 1) {
    auto status = diff->status.AsResult();
    return base::FailWrapped(status.error(), "git status failed: {}", status.error());
  }
  if (diff->status.code == 1) {
    // Quiet: the summary of a commit of thousands of files costs half a second to work out
    // and is never shown; errors are still written.
    auto commit = Outcome(base::Run({.args = {"git", "-c", "core.hooksPath=/dev/null", "commit", "--quiet",
                                              "--no-verify", "-m", "Sync from local workspace"},
                                     .dir = dir,
                                     .env = FallbackIdentity(dir),
                                     .timeout = kLocalGitDeadline}));
    if (commit.error) return base::Fail(StepError(commit, "git commit failed"));
  }
  return {};
}

// The cache folder made private, or nothing when it cannot be.
std::optional<std::string> MakeCacheDir() {
  const auto dir = HubCacheDir();
  if (!dir) return std::nullopt;
  if (auto parent = base::MkdirAll(base::DirName(*dir), 0700); !parent) {
    LogDebug("No kept clones: {}", parent.error());
    return std::nullopt;
  }
  for (const std::string& d : {*dir, base::JoinPath(*dir, "repos"), base::JoinPath(*dir, "locks")}) {
    if (auto made = base::MkdirPrivate(d); !made) {
      LogDebug("No kept clones: {}", made.error());
      return std::nullopt;
    }
  }
  return dir;
}

}  // namespace

std::optional<std::string> HubCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && base::IsAbsPath(xdg)) return base::JoinPath(xdg, "tavro");
  if (!base::RequireHome()) return std::nullopt;
  return base::HomePath(".cache", "tavro");
}

PublishedClone::~PublishedClone() {
  if (housekeeping_.joinable()) housekeeping_.join();
}

base::Result<PublishedClone> PublishWorkspace(const HubRepository& hub, const std::string& serviceName,
                                              const std::string& branch, const std::string& projectDir) {
  auto cwd = projectDir.empty() ? base::CurrentDir() : base::Result<std::string>(projectDir);
  if (!cwd) return base::FailWrapped(cwd.error(), "failed to get current directory: {}", cwd.error());

  // The kept clone, locked for this run; or, without a cache folder, a temporary one.
  PublishedClone published;
  std::string dir;
  if (const auto cache = MakeCacheDir()) {
    if (auto locked = FileLock::Acquire(base::JoinPath(*cache, "locks", serviceName)); locked) {
      published.lock_.emplace(std::move(*locked));
      dir = base::JoinPath(*cache, "repos", serviceName);
    } else {
      LogDebug("No kept clone: {}", locked.error());
    }
  }
  if (dir.empty()) {
    auto made = base::ScratchDir::Make("tavro-hub-");
    if (!made) return base::FailWrapped(made.error(), "failed to create temp dir: {}", made.error());
    published.scratch_.emplace(std::move(*made));
    dir = base::JoinPath(published.scratch_->path(), "repo");
  }

  bool reused = false;
  auto built = BuildCommit(hub, dir, *cwd, reused);
  if (!built && reused) {
    // Whatever went wrong in a kept clone, a fresh one decides.
    LogDebug("The kept clone {} failed ({}); cloning afresh", dir, built.error());
    if (auto removed = base::RemoveAll(dir); !removed) return base::Fail(removed.error());
    built = BuildCommit(hub, dir, *cwd, reused);
  }
  if (!built) return base::Fail(built.error());

  const std::string& url = hub.repository.CloneURL;
  auto pushed = RunHubGit(url, hub.credentials, InClone({"push", "origin", "HEAD:refs/heads/" + branch}), dir);
  if (pushed.error) return base::Fail(StepError(pushed, "git push failed"));
  LogDebug("Code pushed successfully, branch: {}", branch);

  if (published.lock_ && WantsRepack(dir)) {
    // While the VM fetches and starts the services; the lock is held until it ends.
    published.housekeeping_ = std::thread([dir] {
      auto s = CloneGit({"repack", "-a", "-d", "-b", "-q"}, dir);
      if (s.error) LogDebug("Packing the kept clone {} failed: {}\nOutput: {}", dir, *s.error, s.output);
    });
  }
  return published;
}

}  // namespace tavro::cli
