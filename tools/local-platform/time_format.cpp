/*
 * Formats a system-clock time as UTC ISO 8601 text, with or without a three-digit millisecond
 * part. It splits the time into whole seconds for strftime and keeps the remainder for the
 * fraction.
 */
#include "local-platform/time_format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tavro::local_platform {
namespace {

std::string Format(base::SystemClock::time_point t, bool millis) {
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  const std::time_t tt = base::SystemClock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  if (!millis) return fmt::format("{}Z", buf);
  // The remainder after whole seconds: 21.123 s gives 123, and 7 ms prints zero-padded as ".007".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  return fmt::format("{}.{:03}Z", buf, ms);
}

}  // namespace

std::string IsoTime(base::SystemClock::time_point t) { return Format(t, false); }
std::string IsoTimeMillis(base::SystemClock::time_point t) { return Format(t, true); }

}  // namespace tavro::local_platform
