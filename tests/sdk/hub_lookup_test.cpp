#include "sdk/services/hub_lookup.hpp"

#include <gtest/gtest.h>

namespace tavro::sdk {
namespace {

TEST(FindHubSimulator, MatchesWholeNamesUnderCaseFoldingFirstEntryWins) {
  const std::vector<GiteaSimulator> hub = {
      {1, "bugsink", true, "", ""},   {2, "espocrm", true, "", ""}, {3, "EspoCRM", false, "", ""},
      {4, "École", true, "", ""},     {5, "kelvin", true, "", ""},  {6, "espocrm-v2", true, "", ""},
  };
  struct Case {
    const char* wanted;
    int64_t id;  // 0: no match
  };
  const Case cases[] = {
      {"ESPOCRM", 2},       // letter case differs; the first of two equal names wins
      {"espocrm", 2},
      {"éCOLE", 4},         // beyond ASCII
      {"\u212Aelvin", 5},   // KELVIN SIGN folds to k
      {"espo", 0},          // no prefix matches
      {"espocrm ", 0},      // nor trailing blanks
      {"", 0},
      {"ESPOCRM-V2", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    const auto found = FindHubSimulator(hub, c.wanted);
    if (c.id == 0) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->ID, c.id);
    }
  }
  EXPECT_FALSE(FindHubSimulator({}, "espocrm").has_value());
}

}  // namespace
}  // namespace tavro::sdk
