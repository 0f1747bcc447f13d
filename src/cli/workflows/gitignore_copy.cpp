#include "cli/workflows/gitignore_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/files.hpp"
#include "cli/utils/logger.hpp"
#include "cli/workflows/check_ignore.hpp"

namespace tavro::cli {
namespace {

using Visitor = std::function<base::Result<void>(const PublishedEntry&)>;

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

// A link of the working tree is published when it leads inside the tree (the real path
// `root`); its target's content elsewhere must never be.
bool LinkStaysInside(const std::string& from, const std::string& root) {
  const auto target = base::RealPath(from);
  if (!target) {
    LogDebug("Leaving out symbolic link {}: it leads nowhere", from);
    return false;
  }
  if (!base::IsWithin(*target, root)) {
    LogDebug("Leaving out symbolic link {}: it leads outside the project, to {}", from, *target);
    return false;
  }
  return true;
}

// One entry of a directory being walked.
struct WalkEntry {
  PublishedEntry published;
  std::optional<base::Error> error;  // lstat failed: reported when the walk reaches it
};

base::Result<void> Walk(const std::string& src, const std::string& rel, const std::string& real_src,
                        IgnoreChecker& checker, const Visitor& visit) {
  const std::string dir = rel.empty() ? src : base::JoinPath(src, rel);
  auto names = SortedEntries(dir);
  if (!names) return base::Fail(names.error());

  std::vector<WalkEntry> entries;
  std::vector<IgnoreChecker::Query> queries;
  std::vector<std::size_t> asked;  // entry index of each query
  for (const auto& name : *names) {
    if (NeverCopied(name)) continue;
    WalkEntry e;
    e.published.rel = rel.empty() ? name : rel + "/" + name;
    e.published.path = base::JoinPath(src, e.published.rel);
    if (::lstat(e.published.path.c_str(), &e.published.lst) != 0) {
      e.error = base::ErrnoError("lstat " + e.published.path, errno);
    } else {
      // A link is asked about as git sees it, a link, even when it leads to a directory.
      asked.push_back(entries.size());
      queries.push_back({e.published.rel, S_ISDIR(e.published.lst.st_mode)});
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
    const WalkEntry& e = entries[i];
    if (e.error) return base::Fail(*e.error);
    if (ignored[i]) continue;
    const mode_t type = e.published.lst.st_mode & S_IFMT;
    if (type == S_IFLNK) {
      if (!LinkStaysInside(e.published.path, real_src)) continue;
      if (auto r = visit(e.published); !r) return r;
    } else if (type == S_IFDIR) {
      if (auto r = visit(e.published); !r) return r;
      if (auto r = Walk(src, e.published.rel, real_src, checker, visit); !r) return r;
    } else if (type == S_IFREG) {
      if (auto r = visit(e.published); !r) return r;
    }
    // Sockets, pipes and devices hold no content git could keep (reading a pipe would
    // wait forever): they are left out.
  }
  return {};
}

// A name beside `to` that nothing uses yet, for what is renamed over `to`.
std::string SiblingTempName(const std::string& to) {
  static std::atomic<unsigned> counter{0};
  return base::JoinPath(base::DirName(to), fmt::format(".tavro-new-{}-{}", ::getpid(), counter++));
}

base::Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("write " + path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `data` into the file open at `fd` with exactly `perm` (whatever the umask: a
// changed executable bit travels to the branch) and closes it.
base::Result<void> FillAndClose(int fd, std::string_view data, mode_t perm, const std::string& path) {
  auto written = WriteAll(fd, data, path);
  if (written && ::fchmod(fd, perm) != 0) written = base::Fail(base::ErrnoError("chmod " + path, errno));
  if (::close(fd) != 0 && written) written = base::Fail(base::ErrnoError("close " + path, errno));
  return written;
}

// Copies one visited entry into `dst`, replacing whatever is there.
base::Result<void> CopyEntry(const PublishedEntry& e, const std::string& dst) {
  const std::string to = base::JoinPath(dst, e.rel);
  const mode_t perm = e.lst.st_mode & 0777;
  if (S_ISLNK(e.lst.st_mode)) {
    auto target = ReadLinkText(e.path);
    if (!target) return base::Fail(target.error());
    return ReplaceWithLink(to, *target);
  }
  if (S_ISDIR(e.lst.st_mode)) {
    if (auto dropped = DropLink(to); !dropped) return dropped;
    return base::MkdirAll(to, perm);
  }
  auto data = base::ReadFile(e.path);
  if (!data) return base::Fail(data.error());
  return ReplaceWithFile(to, *data, perm);
}

}  // namespace

base::Result<void> WalkPublishedTree(const std::string& src, const Visitor& visit) {
  const auto real_src = base::RealPath(src);
  if (!real_src) return base::Fail(real_src.error());
  auto checker = IgnoreChecker::For(src);
  if (!checker) return base::Fail(checker.error());
  return Walk(src, "", *real_src, **checker, visit);
}

base::Result<void> copyFilesRespectingGitignore(const std::string& src, const std::string& dst) {
  const std::string src_ignore = base::JoinPath(src, ".gitignore");
  const std::string dst_ignore = base::JoinPath(dst, ".gitignore");
  struct stat dst_st {};
  if (base::Exists(src_ignore) && ::lstat(dst_ignore.c_str(), &dst_st) != 0) {
    auto data = base::ReadFile(src_ignore);
    if (!data) return base::Fail(data.error());
    if (auto w = base::WriteFile(dst_ignore, *data, 0644); !w) return w;
  }
  return WalkPublishedTree(src, [&](const PublishedEntry& e) { return CopyEntry(e, dst); });
}

base::Result<void> ReplaceWithFile(const std::string& to, std::string_view data, mode_t perm) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Nothing there yet (most of a first copy): the file is written in place.
  if (const int fd = ::open(to.c_str(), kCreate, 0600); fd >= 0) return FillAndClose(fd, data, perm, to);
  if (errno != EEXIST) return base::Fail(base::ErrnoError("create " + to, errno));
  const std::string tmp = SiblingTempName(to);
  const int fd = ::open(tmp.c_str(), kCreate, 0600);
  if (fd < 0) return base::Fail(base::ErrnoError("create " + tmp, errno));
  auto filled = FillAndClose(fd, data, perm, to);
  if (filled && ::rename(tmp.c_str(), to.c_str()) != 0) filled = base::Fail(base::ErrnoError("replace " + to, errno));
  if (!filled) (void)::unlink(tmp.c_str());
  return filled;
}

base::Result<void> ReplaceWithLink(const std::string& to, const std::string& target) {
  const std::string tmp = SiblingTempName(to);
  if (::symlink(target.c_str(), tmp.c_str()) != 0) return base::Fail(base::ErrnoError("symlink " + to, errno));
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(tmp.c_str());
    return base::Fail(base::ErrnoError("symlink " + to, err));
  }
  return {};
}

base::Result<std::string> ReadLinkText(const std::string& path) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return base::Fail(base::ErrnoError("readlink " + path, errno));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace tavro::cli
