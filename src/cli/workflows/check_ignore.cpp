#include "cli/workflows/check_ignore.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/strings.hpp"

namespace tavro::cli {

base::Result<std::unique_ptr<IgnoreChecker>> IgnoreChecker::For(const std::string& dir) {
  auto git = base::LookPath("git");
  if (!git) return base::FailWrapped(git.error(), "git is needed to tell which files git ignores: {}", git.error());
  auto inside = base::Run(
      {.args = {*git, "rev-parse", "--is-inside-work-tree"}, .dir = dir, .capture = base::Capture::kStdoutOnly});
  if (inside && inside->status.Success() && base::Trim(inside->output) == "true") {
    return std::unique_ptr<IgnoreChecker>(new IgnoreChecker(*git, dir, std::nullopt));
  }
  auto scratch = base::ScratchDir::Make("tavro-ignore-");
  if (!scratch) return base::Fail(scratch.error());
  auto init = base::Run({.args = {*git, "init", "-q", "--bare", base::JoinPath(scratch->path(), "repo")}});
  if (!init) return base::Fail(init.error());
  if (auto ok = init->status.AsResult(); !ok) {
    return base::FailWrapped(ok.error(), "git init of a scratch repository failed: {}: {}", ok.error(), init->output);
  }
  return std::unique_ptr<IgnoreChecker>(new IgnoreChecker(*git, dir, std::move(*scratch)));
}

IgnoreChecker::~IgnoreChecker() { Stop(); }

bool IgnoreChecker::Start() {
  // --non-matching: every path gets an answer, so the reader never waits for one that
  // will not come. --verbose: the answer names the pattern, and a negated pattern ("!x")
  // that matched means "not ignored". GIT_FLUSH: each answer leaves git at once.
  std::vector<std::string> args = {git_};
  if (scratch_) {
    args.push_back("--git-dir=" + base::JoinPath(scratch_->path(), "repo"));
    args.push_back("--work-tree=" + dir_);
  }
  args.insert(args.end(), {"check-ignore", "--stdin", "-z", "--non-matching", "--verbose"});
  auto p = base::Process::Start({.args = std::move(args),
                                 .dir = dir_,
                                 .env = {{"GIT_FLUSH", "1"}},
                                 .in = base::Stdio::kPipe,
                                 .out = base::Stdio::kPipe,
                                 .err = base::Stdio::kNull});
  if (!p) return false;
  process_ = *p;
  // Our end of git's input never blocks: the loop in Ask decides when to write.
  const int in = process_->StdinFd();
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  pending_.clear();
  ++started_;
  return true;
}

void IgnoreChecker::Stop() {
  if (!process_) return;
  process_->CloseStdin();
  (void)process_->Kill();
  (void)process_->Wait();
  process_.reset();
  pending_.clear();
}

std::size_t IgnoreChecker::Ask(const std::vector<Query>& queries, std::size_t from, std::vector<bool>& answers) {
  std::string out;
  for (std::size_t i = from; i < queries.size(); ++i) {
    out += queries[i].path;
    if (queries[i].is_dir) out += '/';  // so that patterns such as "build/" apply
    out += '\0';
  }
  std::size_t written = 0;
  std::size_t next = from;
  while (next < queries.size()) {
    pollfd fds[2];
    nfds_t count = 0;
    int write_slot = -1;
    if (written < out.size() && process_->StdinFd() >= 0) {
      fds[count] = {process_->StdinFd(), POLLOUT, 0};
      write_slot = static_cast<int>(count++);
    }
    const int read_slot = static_cast<int>(count);
    fds[count++] = {process_->StdoutFd(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return next;
    }
    if (write_slot >= 0 && fds[write_slot].revents != 0) {
      const ssize_t n = ::write(process_->StdinFd(), out.data() + written, out.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // git stopped reading: collect what it answered before it ended.
        process_->CloseStdin();
      }
    }
    if (fds[read_slot].revents == 0) continue;
    char buf[65536];
    const ssize_t n = ::read(process_->StdoutFd(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return next;  // git ended
    pending_.append(buf, static_cast<std::size_t>(n));
    // An answer is four NUL-terminated fields: source, line, pattern, path; the first
    // three are empty when no pattern matched.
    std::size_t pos = 0;
    while (next < queries.size()) {
      std::string_view fields[4];
      std::size_t p = pos;
      bool complete = true;
      for (auto& field : fields) {
        const auto nul = pending_.find('\0', p);
        if (nul == std::string::npos) {
          complete = false;
          break;
        }
        field = std::string_view(pending_).substr(p, nul - p);
        p = nul + 1;
      }
      if (!complete) break;
      answers[next++] = !fields[2].empty() && fields[2].front() != '!';
      pos = p;
    }
    pending_.erase(0, pos);
  }
  return next;
}

std::vector<bool> IgnoreChecker::Ignored(const std::vector<Query>& queries) {
  std::vector<bool> answers(queries.size(), false);
  std::size_t from = 0;
  while (from < queries.size()) {
    if (!process_ && !Start()) break;  // git cannot run: the rest count as not ignored
    const std::size_t answered = Ask(queries, from, answers);
    if (answered >= queries.size()) break;
    // git ended on this path without answering: it counts as not ignored, and a new
    // process takes the paths after it.
    Stop();
    from = answered + 1;
  }
  return answers;
}

}  // namespace tavro::cli
