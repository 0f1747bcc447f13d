#include "cli/workflows/check_ignore.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/strings.hpp"

namespace tavro::cli {

std::size_t ParseCheckIgnoreAnswers(std::string_view bytes, std::size_t max, std::vector<bool>& verdicts) {
  std::size_t used = 0;
  for (std::size_t parsed = 0; parsed < max; ++parsed) {
    std::string_view fields[4];
    std::size_t p = used;
    for (auto& field : fields) {
      const auto nul = bytes.find('\0', p);
      if (nul == std::string_view::npos) return used;
      field = bytes.substr(p, nul - p);
      p = nul + 1;
    }
    verdicts.push_back(!fields[2].empty() && fields[2].front() != '!');
    used = p;
  }
  return used;
}

std::unique_ptr<IgnoreChecker> IgnoreChecker::For(const std::string& dir, std::chrono::milliseconds stall) {
  auto git = base::LookPath("git");
  if (!git) return nullptr;
  auto inside = base::Run({.args = {*git, "rev-parse", "--is-inside-work-tree"},
                           .dir = dir,
                           .capture = base::Capture::kStdoutOnly,
                           .timeout = stall});
  if (!inside || !inside->status.Success() || base::Trim(inside->output) != "true") return nullptr;
  return std::unique_ptr<IgnoreChecker>(new IgnoreChecker(*git, dir, stall));
}

IgnoreChecker::~IgnoreChecker() { Stop(); }

bool IgnoreChecker::Start() {
  // --non-matching: every path gets an answer, so the reader never waits for one that
  // will not come. --verbose: the answer names the pattern, and a negated pattern ("!x")
  // that matched means "not ignored". GIT_FLUSH: each answer leaves git at once.
  auto p = base::Process::Start({.args = {git_, "check-ignore", "--stdin", "-z", "--non-matching", "--verbose"},
                                 .dir = dir_,
                                 .env = {{"GIT_FLUSH", "1"}},
                                 .in = base::Stdio::kPipe,
                                 .out = base::Stdio::kPipe,
                                 .err = base::Stdio::kNull,
                                 .own_group = true});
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

base::Result<std::size_t> IgnoreChecker::Ask(const std::vector<Query>& queries, std::size_t from,
                                             std::vector<bool>& answers) {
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
    const int ready = ::poll(fds, count, static_cast<int>(stall_.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return next;
    }
    if (ready == 0) {
      return base::Failf("git check-ignore gave no answer within {} s", stall_.count() / 1000.0);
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
    std::vector<bool> verdicts;
    const std::size_t used = ParseCheckIgnoreAnswers(pending_, queries.size() - next, verdicts);
    for (const bool verdict : verdicts) answers[next++] = verdict;
    pending_.erase(0, used);
  }
  return next;
}

base::Result<std::vector<bool>> IgnoreChecker::Ignored(const std::vector<Query>& queries) {
  std::vector<bool> answers(queries.size(), false);
  std::size_t from = 0;
  while (from < queries.size()) {
    if (!process_ && !Start()) break;  // git cannot run: the rest count as not ignored
    auto asked = Ask(queries, from, answers);
    if (!asked) {
      Stop();
      return base::Fail(asked.error());
    }
    const std::size_t answered = *asked;
    if (answered >= queries.size()) break;
    // git ended on this path without answering: it counts as not ignored, and a new
    // process takes the paths after it.
    Stop();
    from = answered + 1;
  }
  return answers;
}

}  // namespace tavro::cli
