#pragma once

// Per-test isolation: a private directory, environment variables and working directory
// that are put back when the test ends.

#include <sys/types.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace tavro::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/rel
  std::string Path(const std::string& rel) const;
  // Writes a file below the directory (parents created), returning its path.
  std::string Write(const std::string& rel, const std::string& content, int mode = 0644) const;

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// Sets the process's umask for the life of the object, so file modes are predictable.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of `path` (0 when it cannot be read).
mode_t FileMode(const std::string& path);

// The built program and other binaries of the build tree.
std::string TavroBinary();
std::string BuildDir();
std::string SourceDir();

// Runs the built tavro with `args` in `cwd`, environment = ours plus `env`.
base::CommandResult RunTavro(const std::vector<std::string>& args, const std::string& cwd,
                             const std::vector<std::pair<std::string, std::string>>& env = {},
                             std::optional<std::string> input = std::nullopt);

}  // namespace tavro::testing
