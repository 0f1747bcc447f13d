/*
 * Thin wrappers over POSIX file calls that report failures as Results carrying errno-coded errors.
 * Atomic replacement runs in a fixed order. First links are resolved, and stale temporaries of the
 * same name are swept. Then a new temporary is locked, given its mode, written and fsynced, and
 * renamed over the target. Last the directory is fsynced. The lock on each temporary is what lets
 * the sweep tell a dead writer's file from a live one's. Lexical path helpers at the end build the
 * names every other function opens.
 */
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.hpp"

namespace tavro::base {
namespace {

// write may accept fewer bytes than asked, hence the loop. EINTR retries, and any other error
// stops at once with the partial data left in the file.
Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Follows a chain of symbolic links to the path that really holds the data.
// A dangling link resolves to where its target would be.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  // After 40 hops the walk stops and returns the last name reached, so a link loop ends without an
  // error.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A missing name ends the walk too: a file that does not exist yet is created at the name
    // reached.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // A link's st_size is its target's length; when it reads 0, 255 bytes are allowed instead.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) return current;
    std::string target(buf.data(), static_cast<std::size_t>(n));
    // A relative target is taken from the link's own directory: link "a/b/cfg" pointing to "../x"
    // resolves to "a/x".
    current = IsAbsPath(target) ? target : JoinPath(DirName(current), target);
  }
  return current;
}

// ".<base>.tmp-" and the six letters or digits mkostemp put in place of "XXXXXX".
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  constexpr std::string_view kMark = ".tmp-";
  // The length is fixed: for base "config" a temporary is exactly 1+6+5+6 = 18 characters, such as
  // ".config.tmp-a1B2c3".
  if (name.size() != 1 + base.size() + kMark.size() + 6 || name.front() != '.') return false;
  name.remove_prefix(1);
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(kMark)) return false;
  name.remove_prefix(kMark.size());
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Removes the temporaries of `base` in `dir` that writers left when they died between
// writing and renaming. A live writer holds a lock on its temporary until the rename,
// so one that can be locked belongs to nobody.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  // Names are collected first and the directory closed before any unlink, so removals do not
  // disturb the readdir walk.
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(d)) {
    if (IsTemporaryOf(e->d_name, base)) candidates.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& name : candidates) {
    const std::string path = JoinPath(dir, name);
    // O_NOFOLLOW keeps a link with a temporary's name from being opened, and O_NONBLOCK keeps a
    // FIFO from stalling the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    // The file is unlinked only when it is a regular file, the exclusive lock is won without
    // waiting, and the name still refers to the opened inode. A live writer's lock, or a rename
    // since readdir, leaves it alone.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// A new temporary for `target` in `dir`, locked; nullopt (with errno) when none can be made.
std::optional<std::pair<int, std::string>> MakeLockedTemporary(const std::string& dir, const std::string& base) {
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
  std::string name = ".";
  name += base;
  name += ".tmp-XXXXXX";
  // A try is repeated when the lock or the identity check fails; after eight tries the caller sees
  // EAGAIN.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The path is rebuilt from the template on each try because mkostemp overwrote the X's in the
    // previous copy.
    std::string tmp = JoinPath(dir, name);
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    // errno is left as mkostemp set it, for the caller's ErrnoError.
    if (fd < 0) return std::nullopt;
    // Between creating and locking, another writer's clean-up may have taken the file
    // for a dead one's: then it is gone from the directory, and we make another.
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      // The caller now owns the descriptor and must close it, which releases the lock; the path is
      // kept for the rename.
      return std::make_pair(fd, std::move(tmp));
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return std::nullopt;
}

}  // namespace

Result<ScratchDir> ScratchDir::Make(std::string_view prefix) {
  auto dir = MakeTempDir(prefix);
  // On success the ScratchDir owns the directory and removes it, with everything in it, when
  // destroyed.
  if (!dir) return Fail(dir.error());
  return ScratchDir(*dir);
}

// The moved-from object keeps an empty path, so only one destructor removes the directory.
ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchDir::~ScratchDir() {
  // Removal errors are dropped, because a destructor cannot return them.
  if (!path_.empty()) (void)RemoveAll(path_);
}

// umask() can only be read by changing it, which other threads could observe; the status line
// reads the mask without any change.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The value is octal text after "Umask:", and strtoul skips the tab: "Umask:\t0027" gives
      // 027.
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  // Without /proc or the line, 022 is assumed.
  return 022;
}

// Reads to end of file in 64 KiB chunks with no size limit. errno is saved before close can change
// it.
Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open " + path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read " + path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  // The file is truncated in place, not replaced, and `mode` applies only when it is created (less
  // the umask).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoError("open " + path, errno));
  auto written = WriteAll(fd, data, path);
  // A close error is reported only when the writes succeeded, so the first failure is the one
  // returned.
  if (::close(fd) != 0 && written) return Fail(ErrnoError("close " + path, errno));
  return written;
}

Result<void> WriteNewFile(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL with O_CREAT fails when the name exists, a dangling symbolic link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoError("create " + path, errno));
  auto written = WriteAll(fd, data, path);
  if (::close(fd) != 0 && written) written = Fail(ErrnoError("close " + path, errno));
  // A failed write or close removes the file made here, so no partial file stays under the name.
  if (!written) ::unlink(path.c_str());
  return written;
}

namespace {

// The mode the replaced file gets: an existing file's own (kept) or exactly the one given.
enum class ModeRule { kKeepExisting, kForce };
// What a symbolic link at the path means: the file to write is its target (the user's
// own dotfiles kept elsewhere), or it is a name to replace like any other.
enum class LinkRule { kWriteThrough, kReplaceLink };

Result<void> ReplaceFile(const std::string& path, std::string_view data, mode_t mode, ModeRule rule,
                         LinkRule links = LinkRule::kWriteThrough) {
  // Writing through keeps a symbolic link to a dotfile kept elsewhere and replaces its target.
  // kReplaceLink puts a regular file where the link was.
  const std::string target = links == LinkRule::kWriteThrough ? ResolveLinks(path) : path;
  const std::string dir = DirName(target);
  const std::string base = BaseName(target);
  // Temporaries left by dead writers of this same file are cleared before a new one is added
  // beside them.
  RemoveStaleTemporaries(dir, base);
  auto made = MakeLockedTemporary(dir, base);
  if (!made) return Fail(ErrnoError("create temporary file in " + dir, errno));
  const int fd = made->first;
  const std::string& tmp = made->second;

  // Every failure before the rename closes the descriptor, which releases the lock, and unlinks
  // the temporary, so the sweep has nothing left to clear.
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };

  struct stat st {};
  // kForce gives exactly `mode` whatever existed. Otherwise an existing regular file passes on its
  // permission bits, e.g. 0640 stays 0640. A new or non-regular target gets `mode` less the umask,
  // instead of the 0600 mkostemp created.
  if (rule == ModeRule::kForce) {
    if (::fchmod(fd, mode) != 0) return fail(ErrnoError("chmod " + tmp, errno));
  } else if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(ErrnoError("chmod " + tmp, errno));
    // Owner and group are copied only when running as root over a file not wholly root's; the
    // result is ignored and the write goes on.
    if (::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
      // Root editing someone's file must not take it from them.
      (void)!::fchown(fd, st.st_uid, st.st_gid);
    }
  } else if (::fchmod(fd, mode & ~CurrentUmask()) != 0) {
    return fail(ErrnoError("chmod " + tmp, errno));
  }
  if (auto w = WriteAll(fd, data, tmp); !w) return fail(w.error());
  // Without this fsync, a crash after the rename could leave the name on a file whose data never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(ErrnoError("sync " + tmp, errno));
  // Renamed while still open and locked: until then the temporary is visibly ours.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(ErrnoError("rename " + tmp + " " + target, errno));
  }
  // The data is on disk (fsync said so); what close could still report is moot.
  ::close(fd);
  // Make the rename itself durable; failure here does not undo the write.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened or synced still counts as success.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // An existing file keeps its mode, and a symbolic link is written through to its target.
  return ReplaceFile(path, data, mode, ModeRule::kKeepExisting);
}

Result<void> WritePrivateFileAtomic(const std::string& path, std::string_view data) {
  // The result is 0600 even when the old file had wider bits.
  return ReplaceFile(path, data, 0600, ModeRule::kForce);
}

Result<void> ReplaceFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // Same as WriteFileAtomic, except that a symbolic link at `path` is itself replaced by a regular
  // file.
  return ReplaceFile(path, data, mode, ModeRule::kKeepExisting, LinkRule::kReplaceLink);
}

namespace {

// The error of a name that is a symbolic link where none is followed.
Error LinkRefused(const std::string& path) {
  // ELOOP is the code open with O_NOFOLLOW reports for a link, so this error keeps the raw
  // failure's code.
  return Error(path + " is a symbolic link, which is not followed here", ELOOP);
}

Error NotRegular(const std::string& path) { return Error(path + " is not a regular file", EINVAL); }

// "8 MiB", "64 KiB" or "100 bytes".
std::string SizeText(std::size_t n) {
  // Picks the largest unit that divides exactly: 8388608 gives "8 MiB", 65536 gives "64 KiB", 1500
  // gives "1500 bytes".
  if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// Opens `path` with `flags`; with `regular_only`, what was opened must be a regular file.
// O_NONBLOCK is always added: a FIFO must not hold the caller in open.
Result<int> OpenChecked(const std::string& path, int flags, mode_t mode, bool regular_only) {
  // O_NOCTTY keeps an opened terminal from becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && (flags & O_NOFOLLOW) != 0) return Fail(LinkRefused(path));
    return Fail(ErrnoError("open " + path, err));
  }
  struct stat st {};
  // The type is checked on the opened descriptor, not on the name, so renaming the name afterwards
  // cannot change the answer.
  if (regular_only && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return Fail(NotRegular(path));
  }
  return fd;
}

Result<void> AppendOnce(const std::string& path, std::string_view data, mode_t mode, bool regular_only) {
  // A regular-only append also refuses a symbolic link at the final name; a plain append follows
  // it.
  const int extra = regular_only ? O_NOFOLLOW : 0;
  auto fd = OpenChecked(path, O_WRONLY | O_CREAT | O_APPEND | extra, mode, regular_only);
  if (!fd) return Fail(fd.error());
  // Writes to a regular file do not block; the flag only served the open.
  ::fcntl(*fd, F_SETFL, O_APPEND);
  Result<void> result;
  // There is exactly one write call: a short write is reported as an error, not continued.
  const ssize_t n = ::write(*fd, data.data(), data.size());
  if (n < 0) {
    result = Fail(ErrnoError("write " + path, errno));
  } else if (static_cast<std::size_t>(n) != data.size()) {
    result = Fail(Error("write " + path + ": short write"));
  }
  ::close(*fd);
  return result;
}

}  // namespace

Result<void> AppendFile(const std::string& path, std::string_view data, mode_t mode) {
  return AppendOnce(path, data, mode, false);
}

Result<void> AppendRegularFile(const std::string& path, std::string_view data, mode_t mode) {
  return AppendOnce(path, data, mode, true);
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  auto fd = OpenChecked(path, O_RDONLY, 0, true);
  if (!fd) return Fail(fd.error());
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(*fd);
      return Fail(ErrnoError("read " + path, err));
    }
    if (n == 0) break;
    // Counted as it is read: the file may grow after any look at its size.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(*fd);
      // Exactly max_bytes is allowed: with 65536, a 65537-byte file fails here with code EFBIG.
      return Fail(Error(path + " is larger than " + SizeText(max_bytes), EFBIG));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  return out;
}

Result<void> MakeRealDir(const std::string& path, mode_t mode) {
  // Parents are not created, and the mode is subject to the umask.
  if (::mkdir(path.c_str(), mode) == 0) return {};
  if (errno != EEXIST) return Fail(ErrnoError("mkdir " + path, errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(ErrnoError("stat " + path, errno));
  // lstat tells a link to a directory apart from a real one, and the link is refused.
  if (S_ISLNK(st.st_mode)) return Fail(Error(path + " is a symbolic link, not a directory", ENOTDIR));
  if (!S_ISDIR(st.st_mode)) return Fail(Error(path + " is not a directory", ENOTDIR));
  return {};
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(Error("mkdir: empty path", ENOENT));
  struct stat st {};
  // stat follows links, so a link to a directory counts as done.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error("mkdir " + path + ": not a directory", ENOTDIR));
  }
  // For "a/b/c" this recurses into "a/b" and then "a", whose parent "." stops the recursion.
  const std::string parent = DirName(CleanPath(path));
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MkdirAll(parent, mode); !r) return r;
  }
  // EEXIST is accepted for a directory that appeared between the stat and the mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(ErrnoError("mkdir " + path, errno));
  }
  return {};
}

Result<void> MkdirPrivate(const std::string& path) {
  if (auto made = MkdirAll(path, 0700); !made) return made;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoError("stat " + path, errno));
  // Only group and other bits are cleared, e.g. 0755 becomes 0700; an existing directory is
  // tightened too.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 07700) != 0) {
    return Fail(ErrnoError("chmod " + path, errno));
  }
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  // unlink on a directory fails with EISDIR or EPERM, and rmdir then removes it only if empty; a
  // failing rmdir leaves its own errno for the message.
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
  }
  return Fail(ErrnoError("remove " + path, errno));
}

Result<void> RemoveAll(const std::string& path) {
  std::error_code ec;
  // A missing path is not an error for remove_all, and links inside the tree are removed, not
  // followed.
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail(Error("remove " + path + ": " + ec.message(), ec.value()));
  return {};
}

bool Exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  // When HOME is unset, HomePath joins from an empty part and yields a relative path:
  // HomePath("vm_config") gives "vm_config".
  return home != nullptr ? home : "";
}

std::string HomePath(std::string_view a, std::string_view b) {
  return JoinPath(HomeDir(), a, b);
}

Result<void> RequireHome() {
  if (HomeDir().empty()) {
    return Fail(Error("HOME is not set: keys and settings that belong in the home directory are not written to the "
                      "working directory instead"));
  }
  return {};
}

// Purely lexical, no links are read: "/../a" gives "/a", "../a/../b" gives "../b", "a//b/./" gives
// "a/b", and "a/.." gives ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string> parts;
  for (const auto& part : Split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the previous name unless that is itself "..", on which it stacks.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  out += Join(parts, "/");
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) { return JoinPath(a, b, {}); }

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  // Empty parts are skipped, so JoinPath("", "x") is "x", not "/x"; all parts empty gives ""
  // rather than ".".
  std::string joined;
  for (std::string_view part : {a, b, c}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const auto pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// Trailing slashes are not stripped here: "a/b/" gives "a/b", "file" gives ".", "/file" gives "/".
std::string DirName(std::string_view path) {
  const auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return CleanPath(path.substr(0, pos));
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsSinglePathComponent(std::string_view name) {
  // The name must stay a single entry when joined: no ".", "..", slash, or NUL, which would cut a
  // C path short.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> RealPath(const std::string& path) {
  // A null buffer makes realpath allocate the result, freed here after copying; every part of the
  // path must exist.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return Fail(ErrnoError("realpath " + path, errno));
  std::string out(real);
  std::free(real);
  return out;
}

bool IsWithin(const std::string& path, const std::string& root) {
  // Text only, no links resolved; the appended slash keeps "/home/ab" from counting as within
  // "/home/a".
  return path == root || path.starts_with(root == "/" ? root : root + "/");
}

Result<std::string> CurrentDir() {
  std::vector<char> buf(4096);
  // The buffer doubles on ERANGE, from 4096 to 8192 and on, until the working directory fits.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail(ErrnoError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

Result<std::string> SelfExecutablePath() {
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the length n bounds the copy.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(ErrnoError("readlink /proc/self/exe", errno));
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string base = (env != nullptr && *env != '\0') ? env : "/tmp";
  std::string tmpl = JoinPath(base, std::string(prefix) + "XXXXXX");
  // mkdtemp creates the directory with mode 0700 and rewrites the X's in place, so tmpl is then
  // the path returned.
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(ErrnoError("mkdtemp " + tmpl, errno));
  return tmpl;
}

}  // namespace tavro::base
