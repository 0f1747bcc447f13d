/*
 * Mirrors a published working tree into `dst`. Files, links and directories are created or
 * updated, and a file whose size and time already match is left alone. Sync records every
 * published path while entries are visited. RemoveRest then deletes whatever was neither published
 * nor listed in `keep`, and Finish reports the kept paths the tree did not provide. That order is
 * required, since removal and the report both read the recorded sets. A top-level `.git` is never
 * touched.
 */
#include "cli/workflows/tree_sync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "cli/workflows/gitignore_copy.hpp"

namespace tavro::cli {
namespace {

// Fixed permissions for the copied top-level .gitignore, whatever the source's mode.
constexpr mode_t kTopGitignorePerm = 0644;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

base::Result<void> SetModificationTime(const std::string& path, const struct timespec& mtime) {
  // UTIME_OMIT leaves the access time alone. AT_SYMLINK_NOFOLLOW sets the time on a link itself,
  // not on its target.
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(base::ErrnoError("set the time of " + path, errno));
  }
  return {};
}

base::Result<void> SetPermissions(const std::string& path, const struct stat& have, mode_t perm) {
  // Only the 0777 bits are compared; special bits never trigger a chmod.
  if ((have.st_mode & 0777) == perm) return {};
  if (::chmod(path.c_str(), perm) != 0) return base::Fail(base::ErrnoError("chmod " + path, errno));
  return {};
}

// Takes away a directory where a file or link must go, or anything but a directory where
// a directory must go.
base::Result<void> ClearWay(const std::string& path, const struct stat& have, bool for_directory) {
  // A matching kind is left alone. For example, a directory where a file must go is removed whole,
  // but a file where a file must go is not.
  if (S_ISDIR(have.st_mode) == for_directory) return {};
  return base::RemoveAll(path);
}

class Sync {
 public:
  // keep_dirs_ gets every ancestor of each kept path: "a/b/c.txt" adds "a" and "a/b", so
  // RemoveRest descends into them instead of deleting them.
  Sync(std::string dst, const std::unordered_set<std::string>& keep) : dst_(std::move(dst)), keep_(keep) {
    for (const auto& path : keep_) {
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        keep_dirs_.insert(path.substr(0, slash));
      }
    }
  }

  base::Result<void> Visit(const std::string& rel, const std::string& from, const struct stat& src, mode_t perm) {
    const std::string to = base::JoinPath(dst_, rel);
    struct stat have {};
    const bool exists = ::lstat(to.c_str(), &have) == 0;
    if (S_ISDIR(src.st_mode)) {
      dirs_.insert(rel);
      // An existing directory is kept as it is; its permissions are not changed.
      if (exists && S_ISDIR(have.st_mode)) return {};
      if (exists) {
        if (auto r = ClearWay(to, have, true); !r) return r;
      }
      return base::MkdirAll(to, perm);
    }
    // Files and links are recorded here so RemoveRest spares them.
    published_.insert(rel);
    if (exists) {
      if (auto r = ClearWay(to, have, false); !r) return r;
    }
    if (S_ISLNK(src.st_mode)) {
      auto target = ReadLinkText(from);
      if (!target) return base::Fail(target.error());
      // A link that already has the same target is neither rewritten nor counted.
      if (exists && S_ISLNK(have.st_mode)) {
        if (auto old = ReadLinkText(to); old && *old == *target) return {};
      }
      ++outcome_.written;
      return ReplaceWithLink(to, *target);
    }
    if (exists && S_ISREG(have.st_mode)) {
      // Same size and modification time is taken as same content; only the permissions are brought
      // in line.
      if (have.st_size == src.st_size && SameTime(have.st_mtim, src.st_mtim)) return SetPermissions(to, have, perm);
      auto data = base::ReadFile(from);
      if (!data) return base::Fail(data.error());
      // Same size but a different time: the bytes are compared. If they are equal, the source time
      // is copied so the next run takes the fast path above.
      if (have.st_size == src.st_size) {
        if (auto old = base::ReadFile(to); old && *old == *data) {
          if (auto r = SetPermissions(to, have, perm); !r) return r;
          return SetModificationTime(to, src.st_mtim);
        }
      }
      return Write(to, *data, perm, src.st_mtim);
    }
    // Nothing regular is at `to` (missing, or a link or other entry), so the data is written
    // through ReplaceWithFile.
    auto data = base::ReadFile(from);
    if (!data) return base::Fail(data.error());
    return Write(to, *data, perm, src.st_mtim);
  }

  // Removes what neither the working tree published nor `keep` lists, below `rel`.
  base::Result<void> RemoveRest(const std::string& rel) {
    const std::string dir = rel.empty() ? dst_ : base::JoinPath(dst_, rel);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return base::Fail(base::ErrnoError("open " + dir, errno));
    // Entries are gathered first and removed only after closedir, so the directory is not changed
    // while it is being read.
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    // readdir returns null both at the end and on error; resetting errno before each call tells
    // the two apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // Only the `.git` at the top is skipped; deeper ones are treated like any other entry.
      if (name == "." || name == ".." || (rel.empty() && name == ".git")) continue;
      bool is_dir = e->d_type == DT_DIR;
      // Some filesystems leave d_type unknown. lstat then decides, so a link to a directory counts
      // as a non-directory.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::lstat(base::JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(name, is_dir);
      errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return base::Fail(base::ErrnoError("read " + dir, err));
    for (const auto& [name, is_dir] : entries) {
      const std::string child = rel.empty() ? name : rel + "/" + name;
      // A directory that was published, or that leads to a kept path, is walked into; any other
      // directory is removed whole.
      if (is_dir && (dirs_.contains(child) || keep_dirs_.contains(child))) {
        if (auto r = RemoveRest(child); !r) return r;
        continue;
      }
      if (!is_dir && (published_.contains(child) || keep_.contains(child))) continue;
      if (auto r = base::RemoveAll(base::JoinPath(dst_, child)); !r) return r;
      // Counts entries removed at this level, so a removed subtree counts as one.
      ++outcome_.removed;
    }
    return {};
  }

  // Lists the kept paths the tree did not publish, sorted so the report is stable.
  SyncOutcome Finish() {
    for (const auto& path : keep_) {
      if (!published_.contains(path)) outcome_.leftToKeep.push_back(path);
    }
    std::sort(outcome_.leftToKeep.begin(), outcome_.leftToKeep.end());
    return std::move(outcome_);
  }

 private:
  // The count goes up before the write, so a failed write is counted too.
  base::Result<void> Write(const std::string& to, const std::string& data, mode_t perm, const struct timespec& mtime) {
    ++outcome_.written;
    if (auto r = ReplaceWithFile(to, data, perm); !r) return r;
    return SetModificationTime(to, mtime);
  }

  std::string dst_;
  // A reference: the caller's set must outlive this object, as it does in
  // SyncFilesRespectingGitignore.
  const std::unordered_set<std::string>& keep_;
  std::unordered_set<std::string> keep_dirs_;
  std::unordered_set<std::string> published_;  // files and links
  std::unordered_set<std::string> dirs_;
  SyncOutcome outcome_;
};

}  // namespace

base::Result<SyncOutcome> SyncFilesRespectingGitignore(const std::string& src, const std::string& dst,
                                                       const std::unordered_set<std::string>& keep) {
  Sync sync(dst, keep);
  // The working tree's .gitignore is copied only when `keep` does not already list it. stat
  // follows a link, as git would.
  if (!keep.contains(".gitignore")) {
    // The working tree's own rules travel when the branch has none: read through a link,
    // as git would read them.
    const std::string from = base::JoinPath(src, ".gitignore");
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto r = sync.Visit(".gitignore", from, st, kTopGitignorePerm); !r) return base::Fail(r.error());
    }
  }
  auto walked = WalkPublishedTree(src, [&](const PublishedEntry& e) {
    // Each entry's own permission bits from its lstat result are applied at the destination.
    return sync.Visit(e.rel, e.path, e.lst, e.lst.st_mode & 0777);
  });
  if (!walked) return base::Fail(walked.error());
  // Runs only after the whole walk, because it relies on every published path being recorded.
  if (auto removed = sync.RemoveRest(""); !removed) return base::Fail(removed.error());
  return sync.Finish();
}

}  // namespace tavro::cli
