#pragma once

// Polling for a state with a deadline, for tests that wait on another process.

#include <chrono>
#include <thread>

namespace tavro::testing {

// Whether `pred` holds within `limit`, asked every 50 ms.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace tavro::testing
