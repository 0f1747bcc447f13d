// Answers of `git check-ignore -z --verbose --non-matching` in any pieces, as they come
// off the pipe: the verdicts do not depend on the pieces.

#include "cli/workflows/check_ignore.hpp"
#include "fuzz_target.hpp"

TAVRO_FUZZ_TARGET(check_ignore) {
  using namespace tavro;
  fuzz::Input in(data);
  const std::size_t max = in.Byte();
  const std::string cuts(in.Piece('\xff'));
  const std::string bytes(in.Rest());

  std::vector<bool> whole;
  const std::size_t used = cli::ParseCheckIgnoreAnswers(bytes, max, whole);
  fuzz::Check(used <= bytes.size() && whole.size() <= max, "more parsed than there was");

  // As the reader does it: append what arrived, parse, keep the unfinished rest.
  std::vector<bool> split;
  std::string pending;
  std::size_t at = 0;
  for (std::size_t turn = 0; at < bytes.size(); ++turn) {
    const std::size_t n = cuts.empty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[turn % cuts.size()]);
    pending.append(bytes, at, n);
    at += n;
    pending.erase(0, cli::ParseCheckIgnoreAnswers(pending, max - split.size(), split));
  }
  fuzz::Check(split == whole, "the verdicts depend on how the answers arrived");
  fuzz::Check(pending.size() == bytes.size() - used, "a different rest is left unparsed");
}
