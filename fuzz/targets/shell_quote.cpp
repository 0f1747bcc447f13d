// Shell quoting, checked by the shell itself: any text, quoted, reaches a command as
// exactly that text. One shell serves the whole run; it has no PATH, so a quoting fault
// can run no program, and it works in an empty directory of its own.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "fuzz_target.hpp"

namespace tavro::fuzz {
namespace {

class Shell {
 public:
  Shell() {
    auto dir = base::MakeTempDir("tavro-fuzz-sh-");
    if (!dir) Fail("no directory for the shell");
    dir_ = *dir;
    auto p = base::Process::Start({.args = {"/bin/sh"},
                                   .dir = dir_,
                                   .env = {{"PATH", "/nonexistent"}, {"ENV", ""}},
                                   .in = base::Stdio::kPipe,
                                   .out = base::Stdio::kPipe,
                                   .err = base::Stdio::kInherit,
                                   .own_group = true});
    if (!p) Fail("cannot start sh: " + p.error().Message());
    process_ = *p;
  }
  ~Shell() {
    process_->CloseStdin();
    (void)process_->Kill();
    (void)process_->Wait();
    (void)base::RemoveAll(dir_);
  }

  // What printf receives as its one argument when the shell reads `word`. NUL ends the
  // answer, which no argument can hold.
  std::string Echo(const std::string& word) {
    const std::string line = "printf '%s\\0' " + word + "\n";
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(process_->StdinFd(), rest.data(), rest.size());
      if (n <= 0) Fail("the shell stopped reading");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    char c = 0;
    while (true) {
      const ssize_t n = ::read(process_->StdoutFd(), &c, 1);
      if (n <= 0) Fail("the shell ended: a quoted word broke the command line");
      if (c == '\0') return answer;
      answer += c;
    }
  }

 private:
  std::string dir_;
  std::shared_ptr<base::Process> process_;
};

}  // namespace
}  // namespace tavro::fuzz

TAVRO_FUZZ_TARGET(shell_quote) {
  using namespace tavro;
  static fuzz::Shell shell;
  std::string text(data.substr(0, 4096));
  std::erase(text, '\0');  // an argument cannot hold NUL at all
  const std::string quoted = base::ShellQuote(text);
  fuzz::Check(shell.Echo(quoted) == text, "the shell read something else than was quoted: " + quoted);
}
