#include "cli/workflows/gitignore_copy.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "cli/utils/logger.hpp"
#include "cli/workflows/check_ignore.hpp"

namespace tavro::cli {
namespace {

bool NeverCopied(const std::string& name) {
  static constexpr std::string_view kLocalOnly[] = {".tavro-hub.json", ".env",           ".sandbox.yaml",
                                                    "tavro_error.log", "setup_error.txt", ".tavro"};
  if (name.starts_with(".git")) return true;
  for (auto local : kLocalOnly) {
    if (name == local) return true;
  }
  return false;
}

base::Result<std::vector<std::string>> SortedEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(base::ErrnoError("open " + dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::ErrnoError("read " + dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

// The destination clone comes from the Hub: a symbolic link there must never lead a
// write out of the clone. It is replaced by what the working tree holds.
base::Result<void> DropLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0) {
    return base::Fail(base::ErrnoError("remove " + path, errno));
  }
  return {};
}

base::Result<void> CopyFile(const std::string& from, const std::string& to, mode_t perm) {
  auto data = base::ReadFile(from);
  if (!data) return base::Fail(data.error());
  if (auto dropped = DropLink(to); !dropped) return dropped;
  if (auto w = base::WriteFile(to, *data, perm); !w) return w;
  // The exact bits, also for a file the clone already had: a changed executable bit
  // travels to the branch.
  if (::chmod(to.c_str(), perm) != 0) return base::Fail(base::ErrnoError("chmod " + to, errno));
  return {};
}

// A link of the working tree: copied as a link when it leads inside the tree (the real
// path `root`), left out otherwise.
base::Result<void> CopyLink(const std::string& from, const std::string& to, const std::string& root) {
  const auto target = base::RealPath(from);
  if (!target) {
    LogDebug("Leaving out symbolic link {}: it leads nowhere", from);
    return {};
  }
  if (!base::IsWithin(*target, root)) {
    LogDebug("Leaving out symbolic link {}: it leads outside the project, to {}", from, *target);
    return {};
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(from.c_str(), text.data(), text.size());
  if (n < 0) return base::Fail(base::ErrnoError("readlink " + from, errno));
  text.resize(static_cast<std::size_t>(n));
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(to.c_str()) != 0) {
    return base::Fail(base::ErrnoError("remove " + to, errno));
  }
  if (::symlink(text.c_str(), to.c_str()) != 0) return base::Fail(base::ErrnoError("symlink " + to, errno));
  return {};
}

// One entry of a directory being copied.
struct Entry {
  std::string rel;   // relative to the source root
  std::string from;  // full source path
  struct stat lst {};
  std::optional<base::Error> error;  // lstat failed: reported when the walk reaches it
};

base::Result<void> Walk(const std::string& src, const std::string& dst, const std::string& rel,
                        const std::string& real_src, IgnoreChecker& checker) {
  const std::string dir = rel.empty() ? src : base::JoinPath(src, rel);
  auto names = SortedEntries(dir);
  if (!names) return base::Fail(names.error());

  std::vector<Entry> entries;
  std::vector<IgnoreChecker::Query> queries;
  std::vector<std::size_t> asked;  // entry index of each query
  for (const auto& name : *names) {
    if (NeverCopied(name)) continue;
    Entry e;
    e.rel = rel.empty() ? name : rel + "/" + name;
    e.from = base::JoinPath(src, e.rel);
    if (::lstat(e.from.c_str(), &e.lst) != 0) {
      e.error = base::ErrnoError("lstat " + e.from, errno);
    } else {
      // A link is asked about as git sees it, a link, even when it leads to a directory.
      asked.push_back(entries.size());
      queries.push_back({e.rel, S_ISDIR(e.lst.st_mode)});
    }
    entries.push_back(std::move(e));
  }
  // All entries of the directory go to git in one exchange; the answers are the same
  // as asking one by one, and ignored directories are still never entered.
  std::vector<bool> ignored(entries.size(), false);
  if (!queries.empty()) {
    const auto answers = checker.Ignored(queries);
    if (!answers) return base::Fail(answers.error());
    for (std::size_t i = 0; i < asked.size(); ++i) ignored[asked[i]] = (*answers)[i];
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.error) return base::Fail(*e.error);
    if (ignored[i]) continue;
    const std::string to = base::JoinPath(dst, e.rel);
    const struct stat& st = e.lst;
    const mode_t perm = st.st_mode & 0777;
    if (S_ISLNK(st.st_mode)) {
      if (auto r = CopyLink(e.from, to, real_src); !r) return r;
    } else if (S_ISDIR(st.st_mode)) {
      if (auto dropped = DropLink(to); !dropped) return dropped;
      if (auto made = base::MkdirAll(to, perm); !made) return made;
      if (auto r = Walk(src, dst, e.rel, real_src, checker); !r) return r;
    } else if (S_ISREG(st.st_mode)) {
      if (auto r = CopyFile(e.from, to, perm); !r) return r;
    }
    // Sockets, pipes and devices hold no content git could keep (reading a pipe would
    // wait forever): they are left out.
  }
  return {};
}

}  // namespace

base::Result<void> copyFilesRespectingGitignore(const std::string& src, const std::string& dst) {
  const std::string src_ignore = base::JoinPath(src, ".gitignore");
  const std::string dst_ignore = base::JoinPath(dst, ".gitignore");
  struct stat dst_st {};
  if (base::Exists(src_ignore) && ::lstat(dst_ignore.c_str(), &dst_st) != 0) {
    auto data = base::ReadFile(src_ignore);
    if (!data) return base::Fail(data.error());
    if (auto w = base::WriteFile(dst_ignore, *data, 0644); !w) return w;
  }
  const auto real_src = base::RealPath(src);
  if (!real_src) return base::Fail(real_src.error());
  auto checker = IgnoreChecker::For(src);
  if (!checker) return base::Fail(checker.error());
  return Walk(src, dst, "", *real_src, **checker);
}

}  // namespace tavro::cli
