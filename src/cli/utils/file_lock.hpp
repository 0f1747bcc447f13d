#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// An exclusive advisory lock (flock) on a lock file, held until the value goes. Files
// that are replaced by rename cannot carry the lock themselves, so read-modify-write
// sequences on them lock a file beside them instead; the lock also excludes other
// threads of this process, since each holder opens the file anew.
class FileLock {
 public:
  // Blocks until the lock on `path` (created 0600 when missing) is ours.
  static base::Result<FileLock> Acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file that guards `path`: "<path>.lock".
std::string LockPathFor(const std::string& path);

}  // namespace tavro::cli
