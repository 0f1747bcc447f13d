#pragma once

#include <string>

#include "base/clock.hpp"

namespace tavro::local_platform {

// UTC in ISO 8601: "2025-12-23T04:28:21Z" and "2025-12-23T04:28:21.123Z".
std::string IsoTime(base::SystemClock::time_point t);
std::string IsoTimeMillis(base::SystemClock::time_point t);

}  // namespace tavro::local_platform
