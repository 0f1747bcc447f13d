// A short fuzz run without AFL++, for the test suite: every file of the seed corpus,
// then random mutations of them for a few seconds, with a fixed seed so a run can be
// repeated. A broken property or a sanitizer report aborts, which fails the test. With
// files instead of a directory it replays them (a finding of afl-fuzz, for instance).
// An input that breaks the target is saved as <target>-finding.bin in the working
// directory.
//
//   tavro_fuzz <target> <corpus dir or file>... [--seconds S] [--iterations N]

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fuzz_target.hpp"

namespace {

constexpr std::size_t kMaxLength = 64 * 1024;

// The input being tried, kept where a dying process can still write it out.
std::string g_current;
std::string g_finding_path;

// Saves the input that broke the target, so that a failed run can be replayed.
void SaveFinding() {
  const int fd = ::open(g_finding_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, g_current.data(), g_current.size());
  ::close(fd);
  const std::string note = "fuzz: the input is in " + g_finding_path + "\n";
  (void)!::write(2, note.data(), note.size());
}

void OnAbort(int sig) {
  SaveFinding();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Try(tavro::fuzz::TargetFn target, std::string input) {
  g_current = std::move(input);
  target(g_current);
}

std::string Mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937& random) {
  auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const int steps = 1 + static_cast<int>(below(4));
  for (int i = 0; i < steps; ++i) {
    switch (below(7)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1 << below(8));
        break;
      case 1:  // a byte of any value
        if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
        break;
      case 2:  // insert a few bytes
        s.insert(below(s.size() + 1), std::string(1 + below(4), static_cast<char>(below(256))));
        break;
      case 3: {  // cut a range
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        s.erase(at, 1 + below(s.size() - at));
        break;
      }
      case 4: {  // repeat a range
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        const std::string part = s.substr(at, 1 + below(std::min<std::size_t>(s.size() - at, 64)));
        s.insert(below(s.size() + 1), part);
        break;
      }
      case 5: {  // splice in part of another seed
        const std::string& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        s.insert(below(s.size() + 1), other.substr(from, 1 + below(other.size() - from)));
        break;
      }
      default:  // a byte that often matters to parsers
        s.insert(below(s.size() + 1), 1, "\n\r\t \"'\\:[]{}&*!#%$=\0-|>"[below(24)]);
        break;
    }
  }
  if (s.size() > kMaxLength) s.resize(kMaxLength);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <corpus dir or file>... [--seconds S] [--iterations N]\n", argv[0]);
    return 2;
  }
  const auto& targets = tavro::fuzz::Targets();
  const auto target = targets.find(argv[1]);
  if (target == targets.end()) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  double seconds = 0;
  long iterations = 0;
  std::vector<std::string> corpus;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--iterations" && i + 1 < argc) {
      iterations = std::atol(argv[++i]);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg)) {
        if (e.is_regular_file()) corpus.push_back(tavro::base::ReadFile(e.path()).value_or(""));
      }
    } else {
      auto content = tavro::base::ReadFile(arg);
      if (!content) {
        std::fprintf(stderr, "%s\n", content.error().Message().c_str());
        return 2;
      }
      corpus.push_back(*content);
    }
  }
  g_finding_path = std::string(argv[1]) + "-finding.bin";
  // Sanitizer reports end the process through this callback, broken properties and
  // escaped exceptions through SIGABRT.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  __sanitizer_set_death_callback(SaveFinding);
#endif
  ::signal(SIGABRT, OnAbort);
  ::signal(SIGSEGV, OnAbort);
  for (const auto& input : corpus) Try(target->second, input);
  if (corpus.empty()) corpus.emplace_back();

  std::mt19937 random(20251223);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long mutations = 0;
  // Whichever limit comes first ends the run; without either, only the seeds run.
  while ((iterations > 0 || seconds > 0) && (iterations <= 0 || mutations < iterations) &&
         (seconds <= 0 || std::chrono::steady_clock::now() < until)) {
    const std::string& seed = corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(random)];
    Try(target->second, Mutate(seed, corpus, random));
    ++mutations;
  }
  std::fprintf(stderr, "%s: %zu seeds, %ld mutations, no finding\n", argv[1], corpus.size(), mutations);
  return 0;
}
