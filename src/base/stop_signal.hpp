#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavro::base {

// A one-way signal: closed once, after which every waiter wakes and every later wait
// returns at once. Shared between tasks through a shared_ptr.
class StopSignal {
 public:
  // Closes the signal; returns false when it was already closed.
  bool Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    cv_.notify_all();
    return true;
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }

  // True when the signal closed before the time ran out.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return closed_; });
  }

  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> t) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, t, [&] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace tavro::base
