#include "cli/workflows/gitignore_copy.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace tavro::cli {
namespace {

// One `git check-ignore --stdin` process answering path after path, so that a walk
// over thousands of files costs one process instead of one per path. Gives the same
// answers as `git check-ignore -q <path>` run for each path: where git cannot answer
// (a path it refuses, a process that died), the path counts as not ignored.
class IgnoreOracle {
 public:
  // Null when `dir` is not inside a git work tree or git is missing: nothing is ignored.
  static std::unique_ptr<IgnoreOracle> For(const std::string& dir) {
    auto git = base::LookPath("git");
    if (!git) return nullptr;
    auto inside = base::Run({.args = {*git, "rev-parse", "--is-inside-work-tree"},
                             .dir = dir,
                             .capture = base::Capture::kStdoutOnly});
    if (!inside || !inside->status.Success() || base::Trim(inside->output) != "true") return nullptr;
    return std::unique_ptr<IgnoreOracle>(new IgnoreOracle(*git, dir));
  }

  ~IgnoreOracle() { Stop(); }
  IgnoreOracle(const IgnoreOracle&) = delete;
  IgnoreOracle& operator=(const IgnoreOracle&) = delete;

  bool Ignored(const std::string& rel, bool is_dir) {
    if (!process_ && !Start()) return false;
    // Directories get a trailing "/" so that directory-only patterns apply.
    if (!WriteAll(rel + (is_dir ? "/" : "") + std::string(1, '\0'))) return Died();
    // Answer: <source> NUL <line> NUL <pattern> NUL <path> NUL, the first three empty
    // when no pattern matched. A matching negated pattern ("!x") means not ignored.
    std::string fields[4];
    for (auto& field : fields) {
      auto f = ReadField();
      if (!f) return Died();
      field = std::move(*f);
    }
    const std::string& pattern = fields[2];
    return !pattern.empty() && pattern.front() != '!';
  }

 private:
  IgnoreOracle(std::string git, std::string dir) : git_(std::move(git)), dir_(std::move(dir)) {}

  bool Start() {
    auto p = base::Process::Start({.args = {git_, "check-ignore", "--stdin", "-z", "--non-matching", "--verbose"},
                                   .dir = dir_,
                                   .env = {{"GIT_FLUSH", "1"}},
                                   .in = base::Stdio::kPipe,
                                   .out = base::Stdio::kPipe,
                                   .err = base::Stdio::kNull});
    if (!p) return false;
    process_ = *p;
    buffer_.clear();
    offset_ = 0;
    return true;
  }

  // git gives up on some paths (one outside the repository, for instance) by exiting;
  // that path is copied and a fresh process answers the next one.
  bool Died() {
    Stop();
    return false;
  }

  void Stop() {
    if (!process_) return;
    process_->CloseStdin();
    (void)process_->Kill();
    (void)process_->Wait();
    process_.reset();
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(process_->StdinFd(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::optional<std::string> ReadField() {
    while (true) {
      const auto nul = buffer_.find('\0', offset_);
      if (nul != std::string::npos) {
        std::string field = buffer_.substr(offset_, nul - offset_);
        offset_ = nul + 1;
        if (offset_ == buffer_.size()) {
          buffer_.clear();
          offset_ = 0;
        }
        return field;
      }
      char chunk[8192];
      const ssize_t n = ::read(process_->StdoutFd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string git_;
  std::string dir_;
  std::shared_ptr<base::Process> process_;
  std::string buffer_;
  std::size_t offset_ = 0;
};

bool NeverCopied(const std::string& name) { return name.rfind(".git", 0) == 0 || name == ".tavro-hub.json"; }

base::Result<std::vector<std::string>> SortedEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(base::ErrnoError("open " + dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::ErrnoError("read " + dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<void> CopyFile(const std::string& from, const std::string& to, mode_t perm) {
  auto data = base::ReadFile(from);
  if (!data) return base::Fail(data.error());
  if (auto w = base::WriteFile(to, *data, perm); !w) return w;
  if (::chmod(to.c_str(), perm) != 0) return base::Fail(base::ErrnoError("chmod " + to, errno));
  return {};
}

base::Result<void> Walk(const std::string& src, const std::string& dst, const std::string& rel, IgnoreOracle* oracle) {
  const std::string dir = rel.empty() ? src : base::JoinPath(src, rel);
  auto names = SortedEntries(dir);
  if (!names) return base::Fail(names.error());
  for (const auto& name : *names) {
    if (NeverCopied(name)) continue;
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    const std::string from = base::JoinPath(src, child_rel);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat " + from, errno));
    struct stat lst {};
    ::lstat(from.c_str(), &lst);
    if (S_ISLNK(lst.st_mode) && S_ISDIR(st.st_mode)) {
      return base::Failf("{} is a symbolic link to a directory", from);
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    if (oracle != nullptr && oracle->Ignored(child_rel, is_dir)) continue;
    const std::string to = base::JoinPath(dst, child_rel);
    const mode_t perm = st.st_mode & 0777;
    if (is_dir) {
      if (auto made = base::MkdirAll(to, perm); !made) return made;
      if (auto r = Walk(src, dst, child_rel, oracle); !r) return r;
    } else {
      if (auto r = CopyFile(from, to, perm); !r) return r;
    }
  }
  return {};
}

}  // namespace

base::Result<void> copyFilesRespectingGitignore(const std::string& src, const std::string& dst) {
  const std::string src_ignore = base::JoinPath(src, ".gitignore");
  const std::string dst_ignore = base::JoinPath(dst, ".gitignore");
  if (base::Exists(src_ignore) && !base::Exists(dst_ignore)) {
    auto data = base::ReadFile(src_ignore);
    if (!data) return base::Fail(data.error());
    if (auto w = base::WriteFile(dst_ignore, *data, 0644); !w) return w;
  }
  const auto oracle = IgnoreOracle::For(src);
  return Walk(src, dst, "", oracle.get());
}

}  // namespace tavro::cli
