#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.hpp"

namespace tavro::base {

// A bounded first-in first-out queue between tasks. Sends block while it is full;
// after Close, sends fail and receivers drain what is left, then learn it is closed.
template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until there is room; false when the channel is closed.
  bool Send(T value) { return SendUntil(std::move(value), Context{}); }

  // Like Send, but gives up (false) when `ctx` ends first.
  bool SendUntil(T value, const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!ctx.CanEnd()) {
      not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    }
    while (!closed_ && items_.size() >= capacity_) {
      if (ctx.Done()) return false;
      // Wake now and then to notice the context ending.
      not_full_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (closed_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Non-blocking send; false when full or closed.
  bool TrySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  enum class Status { kValue, kTimeout, kClosed };

  // Waits up to `timeout` for a value.
  template <typename Rep, typename Period>
  Status ReceiveFor(std::chrono::duration<Rep, Period> timeout, T& out) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) {
      return Status::kTimeout;
    }
    auto v = PopLocked();
    if (!v) return Status::kClosed;
    out = std::move(*v);
    return Status::kValue;
  }

  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  std::size_t Capacity() const { return capacity_; }

 private:
  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tavro::base
