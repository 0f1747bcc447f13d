// Settings given as durations: the forms accepted, and the default for anything else.

#include "sdk/settings.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using std::chrono::milliseconds;

TEST(SettingsTest, DurationsTakeMillisecondsSecondsOrAPlainNumberOfSeconds) {
  // Milliseconds, seconds and a bare number of seconds parse: "1.5" is 1.5 seconds, so 1500 ms.
  // Unset, empty, zero, negative, minute units and words all give the 30-second default.
  const std::vector<std::pair<std::optional<std::string>, milliseconds>> cases = {
      {std::nullopt, milliseconds(30000)}, {"250ms", milliseconds(250)}, {"2s", milliseconds(2000)},
      {"1.5", milliseconds(1500)},         {"0", milliseconds(30000)},   {"-3s", milliseconds(30000)},
      {"soon", milliseconds(30000)},       {"5m", milliseconds(30000)},  {"", milliseconds(30000)},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    // A nullopt value unsets the variable for this iteration.
    ScopedEnv env("TAVRO_HEARTBEAT_PERIOD", value);
    EXPECT_EQ(sdk::settings::HeartbeatPeriod(), want);
  }
  ScopedEnv unset("TAVRO_VM_DELETE_TIMEOUT", std::nullopt);
  // Another setting, left unset, falls back to its own default of 10 seconds.
  EXPECT_EQ(sdk::settings::VMDeleteTimeout(), milliseconds(10000));
}

}  // namespace
}  // namespace tavro::testing
