/*
 * Converts a system time point to local calendar fields with localtime_r, then formats them with
 * strftime.
 */
#include "base/clock.hpp"

#include <ctime>

namespace tavro::base {

std::string FormatLocalTime(SystemClock::time_point t, const char* format) {
  const std::time_t secs = SystemClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[128];
  // strftime returns 0 when the text needs more than 127 characters, so the result is then empty.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace tavro::base
