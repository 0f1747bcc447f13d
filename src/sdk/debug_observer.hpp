#pragma once

#include <functional>
#include <string_view>

namespace tavro::sdk {

// Where the SDK reports debug lines: the SDK knows no logger, so a caller that keeps one
// passes an observer that writes to it. An empty observer drops the lines.
using DebugObserver = std::function<void(std::string_view line)>;

inline void Report(const DebugObserver& observe, std::string_view line) {
  if (observe) observe(line);
}

}  // namespace tavro::sdk
