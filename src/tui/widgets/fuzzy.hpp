#pragma once

// Fuzzy matching for list filters: a pattern matches a target when its characters occur
// in the target in order, ignoring letter case. Matches are scored so that runs of
// consecutive characters, matches at the start and at word starts rank first.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::tui {

struct FuzzyMatch {
  std::size_t index = 0;                // position of the target in the input
  int score = 0;                        // higher is better
  std::vector<std::size_t> positions;   // matched code points of the target
};

// A target prepared once for many patterns: its code points and their folded case.
struct FuzzyTarget {
  std::u32string runes;
  std::u32string folded;
};
FuzzyTarget PrepareFuzzyTarget(std::string_view text);
std::u32string FoldPattern(std::string_view pattern);

// The match of `pattern` (folded) in `target`, or nullopt.
std::optional<FuzzyMatch> FuzzyMatchOne(const std::u32string& pattern, const FuzzyTarget& target);

// Every target that matches, best first; of equal scores the shorter target first, then
// the input order. An empty pattern matches nothing.
std::vector<FuzzyMatch> FuzzyFind(std::string_view pattern, const std::vector<std::string>& targets);
std::vector<FuzzyMatch> FuzzyFind(std::string_view pattern, const std::vector<FuzzyTarget>& targets);

}  // namespace tavro::tui
