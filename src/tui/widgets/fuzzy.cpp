/*
 * Scores how well a short pattern matches a text by choosing, in order, one target character for
 * each pattern character. Targets are prepared once into code points plus a case-folded copy, and
 * patterns are folded the same way. Matching compares the folded text, while the position bonuses
 * read the unfolded runes so they can see case changes. FuzzyMatchOne rejects cheaply, places each
 * character, then sums the score; FuzzyFind runs it over many targets and sorts the results.
 */
#include "tui/widgets/fuzzy.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "tui/style/runes.hpp"

namespace tavro::tui {

namespace {

char32_t Fold(char32_t c) {
  // ASCII A–Z folds by adding 32; every other code point goes through utf8proc's lowercase
  // mapping, one code point for one.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

bool IsSeparator(char32_t c) {
  return c == ' ' || c == '-' || c == '_' || c == '/' || c == '.' || c == ':' || c == '\\' || c == ',';
}

bool IsLower(char32_t c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : utf8proc_islower(static_cast<utf8proc_int32_t>(c)); }
bool IsUpper(char32_t c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : utf8proc_isupper(static_cast<utf8proc_int32_t>(c)); }

// Each matched character earns 16 plus its position bonus. Each adjacent pair earns 24, each
// skipped character between matches costs 1, and each character before the first match costs 3, up
// to 9 in all.
constexpr int kMatchScore = 16;
constexpr int kConsecutiveBonus = 24;
constexpr int kFirstCharBonus = 32;
constexpr int kWordStartBonus = 24;
constexpr int kCamelBonus = 16;
constexpr int kGapPenalty = 1;
constexpr int kLeadingPenalty = 3;
constexpr int kMaxLeadingPenalty = 9;

int PositionBonus(const FuzzyTarget& t, std::size_t i) {
  // At most one bonus applies: the very first character, a character after a separator, or an
  // upper-case letter right after a lower-case one.
  if (i == 0) return kFirstCharBonus;
  const char32_t prev = t.runes[i - 1];
  if (IsSeparator(prev)) return kWordStartBonus;
  if (IsLower(prev) && IsUpper(t.runes[i])) return kCamelBonus;
  return 0;
}

}  // namespace

FuzzyTarget PrepareFuzzyTarget(std::string_view text) {
  FuzzyTarget t;
  t.runes = ToCodePoints(text);
  t.folded.reserve(t.runes.size());
  for (char32_t c : t.runes) t.folded.push_back(Fold(c));
  return t;
}

std::u32string FoldPattern(std::string_view pattern) {
  std::u32string p = ToCodePoints(pattern);
  for (auto& c : p) c = Fold(c);
  return p;
}

std::optional<FuzzyMatch> FuzzyMatchOne(const std::u32string& pattern, const FuzzyTarget& target) {
  // An empty pattern, or one longer than the target, never matches.
  if (pattern.empty() || pattern.size() > target.folded.size()) return std::nullopt;
  // Cheap rejection: every pattern character must occur in order.
  {
    std::size_t j = 0;
    for (char32_t c : target.folded) {
      if (c == pattern[j] && ++j == pattern.size()) break;
    }
    if (j < pattern.size()) return std::nullopt;
  }
  // Greedy from the left, but a character that could start a word, or continue the
  // previous match, is preferred over an earlier plain occurrence when one follows
  // before the next pattern character is needed.
  FuzzyMatch m;
  m.positions.reserve(pattern.size());
  std::size_t from = 0;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    std::size_t found = std::u32string::npos;
    for (std::size_t i = from; i < target.folded.size(); ++i) {
      if (target.folded[i] != pattern[k]) continue;
      if (found == std::u32string::npos) found = i;
      const bool continues = !m.positions.empty() && i == m.positions.back() + 1;
      // The first occurrence is kept as a fallback. The scan stops at the first occurrence that
      // continues the run or earns a bonus.
      if (continues || PositionBonus(target, i) > 0) {
        // Take the better spot only when the rest of the pattern still fits after it.
        std::size_t j = k + 1;
        for (std::size_t q = i + 1; q < target.folded.size() && j < pattern.size(); ++q) {
          if (target.folded[q] == pattern[j]) ++j;
        }
        // The better spot is taken only if the rest of the pattern still fits after it; otherwise
        // the fallback stands.
        if (j == pattern.size()) found = i;
        break;
      }
    }
    if (found == std::u32string::npos) return std::nullopt;
    m.positions.push_back(found);
    from = found + 1;
  }

  // For example, pattern "fb" in "foo-bar" picks index 0 (16+32) and index 4 after '-' (16+24),
  // loses 3 for the gap, and scores 85.
  int score = 0;
  for (std::size_t k = 0; k < m.positions.size(); ++k) {
    const std::size_t i = m.positions[k];
    score += kMatchScore + PositionBonus(target, i);
    if (k > 0) {
      const std::size_t gap = i - m.positions[k - 1] - 1;
      score += gap == 0 ? kConsecutiveBonus : -static_cast<int>(gap) * kGapPenalty;
    }
  }
  // For example, a first match at index 2 costs 6, and one at index 5 is capped at 9.
  score -= std::min(kMaxLeadingPenalty, static_cast<int>(m.positions.front()) * kLeadingPenalty);
  m.score = score;
  return m;
}

std::vector<FuzzyMatch> FuzzyFind(std::string_view pattern, const std::vector<FuzzyTarget>& targets) {
  std::vector<FuzzyMatch> out;
  const std::u32string p = FoldPattern(pattern);
  // A pattern that folds to nothing returns no matches at all.
  if (p.empty()) return out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (auto m = FuzzyMatchOne(p, targets[i])) {
      m->index = i;
      out.push_back(std::move(*m));
    }
  }
  // Of two equal scores the shorter target is the closer match; then input order.
  std::stable_sort(out.begin(), out.end(), [&](const FuzzyMatch& a, const FuzzyMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    return targets[a.index].runes.size() < targets[b.index].runes.size();
  });
  return out;
}

std::vector<FuzzyMatch> FuzzyFind(std::string_view pattern, const std::vector<std::string>& targets) {
  // Every target is prepared again on each call; a list that is searched repeatedly can be
  // prepared once and passed to the overload above.
  std::vector<FuzzyTarget> prepared;
  prepared.reserve(targets.size());
  for (const auto& t : targets) prepared.push_back(PrepareFuzzyTarget(t));
  return FuzzyFind(pattern, prepared);
}

}  // namespace tavro::tui
