#pragma once

#include <sys/types.h>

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

// Appends `data` with a single write, creating the file with `mode` (minus umask).
Result<void> AppendFile(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` and missing parents with `mode` (minus umask); an existing directory is fine.
Result<void> MkdirAll(const std::string& path, mode_t mode);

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

Result<std::string> CurrentDir();
// Path of the running program's own executable.
Result<std::string> SelfExecutablePath();
// A new private directory under $TMPDIR (or /tmp) whose name starts with `prefix`.
Result<std::string> MakeTempDir(std::string_view prefix);

// The process's umask, read without changing it.
mode_t CurrentUmask();

}  // namespace tavro::base
