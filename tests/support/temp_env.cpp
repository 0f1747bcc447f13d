/*
 * Gives each test state of its own and puts shared process state back afterwards. TempDir creates
 * a fresh directory and removes it recursively on destruction. ScopedEnv, ScopedCwd and
 * ScopedUmask record the old value in their constructor and restore it in their destructor, so
 * nested objects unwind correctly in reverse order. The build-tree paths come from macros fixed at
 * compile time, and RunTavro runs the built binary with captured output.
 */
#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"

namespace tavro::testing {

TempDir::TempDir() {
  auto dir = base::MakeTempDir("tavro-test-");
  if (!dir) throw std::runtime_error(dir.error().Message());
  path_ = *dir;
}

TempDir::~TempDir() { (void)base::RemoveAll(path_); }

std::string TempDir::Path(const std::string& rel) const { return base::JoinPath(path_, rel); }

// Failures are gtest expectations, not exceptions, so the test is marked failed but carries on;
// the chmod sets the mode on the final file even when the umask narrowed it or the file already
// existed.
std::string TempDir::Write(const std::string& rel, const std::string& content, int mode) const {
  const std::string p = Path(rel);
  EXPECT_TRUE(base::MkdirAll(base::DirName(p), 0755).has_value());
  EXPECT_TRUE(base::WriteFile(p, content, static_cast<mode_t>(mode)).has_value());
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is read before anything changes; when the variable was unset, old_ stays empty
  // and the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  // If the current directory cannot be read, "/" is what the destructor returns to.
  old_ = base::CurrentDir().value_or("/");
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
}

ScopedCwd::~ScopedCwd() { (void)!::chdir(old_.c_str()); }

// umask returns the previous mask, so one call both sets the new mask and captures the one to
// restore.
ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

mode_t FileMode(const std::string& path) {
  struct stat st {};
  // 07777 keeps the setuid, setgid and sticky bits along with the permissions; a failed stat gives
  // 0, the same as a file with no bits set.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string BuildDir() { return TAVRO_BINARY_DIR; }
std::string SourceDir() { return TAVRO_SOURCE_DIR; }
std::string TavroBinary() { return BuildDir() + "/tavro"; }

base::CommandResult RunTavro(const std::vector<std::string>& args, const std::string& cwd,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             std::optional<std::string> input) {
  base::Command cmd;
  cmd.args = {TavroBinary()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.dir = cwd;
  cmd.env = env;
  cmd.input = std::move(input);
  // stdout and stderr are kept apart; only a failure to run at all throws, while a nonzero exit
  // comes back in the result.
  cmd.capture = base::Capture::kSeparate;
  auto r = base::Run(cmd);
  if (!r) throw std::runtime_error(r.error().Message());
  return *r;
}

}  // namespace tavro::testing
