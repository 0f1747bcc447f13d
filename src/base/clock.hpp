#pragma once

#include <chrono>
#include <string>

namespace tavro::base {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// Local time through strftime, e.g. FormatLocalTime(now, "%Y-%m-%d %H:%M:%S").
std::string FormatLocalTime(SystemClock::time_point t, const char* format);

// "2025-12-23 04:28:21": the timestamp of the error log lines.
inline std::string LogTimestamp() { return FormatLocalTime(SystemClock::now(), "%Y-%m-%d %H:%M:%S"); }

}  // namespace tavro::base
