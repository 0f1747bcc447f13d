#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavro::base {

Result<std::string> ReadFile(const std::string& path);

// Creates or truncates `path`. `mode` applies only when the file is created (minus umask).
Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` with `data` only when nothing is there yet (a link counts); fails with
// code EEXIST otherwise. A failed write leaves no file behind.
Result<void> WriteNewFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces the content of `path` so that it is never seen half-written, even if the
// process dies: the data goes to a temporary file in the same directory, is flushed,
// and is renamed over the target. An existing file keeps its mode (and, for root, its
// owner); a new one gets `mode` minus umask. When `path` is a symbolic link the link
// stays and its target is replaced.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// WriteFileAtomic for files that hold secrets (keys, passwords, logins): the file is
// 0600 afterwards whatever mode an earlier file at `path` had, and the data is never
// readable by others on the way, the temporary file being 0600 from its creation.
Result<void> WritePrivateFileAtomic(const std::string& path, std::string_view data);

// Appends `data` with a single write, creating the file with `mode` (minus umask).
Result<void> AppendFile(const std::string& path, std::string_view data, mode_t mode);

// ---- Files in a directory whose content someone else may have made ----
// A project directory often comes from a clone. A name in it may be a symbolic link
// planted to make us write elsewhere (a link to ~/.bashrc), or a FIFO or device that
// would hang a reader or feed it forever. These never write through a link, and read or
// append to regular files only. Their refusals carry ELOOP (a link), EINVAL (not a
// regular file), ENOTDIR (not a directory) or EFBIG (too large) as codes.

// The content of the regular file at `path`, at most `max_bytes` of it. Links are
// followed (reading harms nothing); the open does not block and the checks are made on
// what was opened, so a FIFO swapped in after a look cannot hold the caller.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes);

// AppendFile for such a directory: `path` is opened without following a link, and
// anything but a regular file is refused.
Result<void> AppendRegularFile(const std::string& path, std::string_view data, mode_t mode);

// WriteFileAtomic for such a directory: the new file is renamed over the name itself, so
// a symbolic link there is replaced by a regular file and its target left as it was.
// An existing regular file keeps its mode; anything else gets `mode` minus umask.
Result<void> ReplaceFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// `path` as a directory of its own: created with `mode` (minus umask) when missing, an
// existing directory is fine; a symbolic link (even to a directory) or anything else is
// an error.
Result<void> MakeRealDir(const std::string& path, mode_t mode);

// Creates `path` and missing parents with `mode` (minus umask); an existing directory is fine.
Result<void> MkdirAll(const std::string& path, mode_t mode);

// MkdirAll with mode 0700, and an existing directory at `path` loses any group and other
// access it had: for directories that hold secrets.
Result<void> MkdirPrivate(const std::string& path);

// Removes a file or empty directory. A missing path fails with code ENOENT.
Result<void> RemoveFile(const std::string& path);
// Removes a tree; a missing path is not an error.
Result<void> RemoveAll(const std::string& path);

bool Exists(const std::string& path);  // follows symbolic links
bool IsDir(const std::string& path);   // follows symbolic links

// The home directory as the environment's HOME gives it (possibly empty).
std::string HomeDir();
// HOME joined with the parts; with HOME empty the path is relative to the working directory.
std::string HomePath(std::string_view a, std::string_view b = {});
// No error when HOME is set. Files that belong in the home directory (keys, SSH settings)
// check it before they are written: with HOME unset, HomePath would put them in the
// working directory, a project that may be published.
Result<void> RequireHome();

// Lexical path handling in the manner of most path libraries: Join skips empty parts
// and cleans the result ("a//b/../c" is "a/c").
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);
bool IsAbsPath(std::string_view path);
// One plain name: not empty, not "." or "..", no "/" and no NUL. What a name that comes
// from elsewhere must be before it is joined to a directory.
bool IsSinglePathComponent(std::string_view name);

// The canonical absolute path `path` leads to (links and ".." resolved); it must exist.
Result<std::string> RealPath(const std::string& path);
// True when the canonical path `path` is `root` or lies below it (both canonical).
bool IsWithin(const std::string& path, const std::string& root);

Result<std::string> CurrentDir();
// Path of the running program's own executable.
Result<std::string> SelfExecutablePath();
// A new private directory under $TMPDIR (or /tmp) whose name starts with `prefix`.
Result<std::string> MakeTempDir(std::string_view prefix);

// A new private temporary directory (MakeTempDir) that is removed with everything in it
// when the value goes.
class ScratchDir {
 public:
  static Result<ScratchDir> Make(std::string_view prefix);
  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The process's umask, read without changing it.
mode_t CurrentUmask();

}  // namespace tavro::base
