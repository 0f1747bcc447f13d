#pragma once

// Where the renderer's bytes go: the terminal, or a buffer in tests and benchmarks.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace tavro::tui {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all of `bytes` (a frame is written in one call).
  virtual void Write(std::string_view bytes) = 0;
};

// Writes to a file descriptor, retrying short writes and interruptions. Write errors
// are dropped: a terminal that went away cannot be told about it.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Keeps every byte; safe to read from another thread.
class CaptureSink final : public OutputSink {
 public:
  void Write(std::string_view bytes) override;
  std::string Contents() const;
  // Returns and forgets what was written so far.
  std::string Take();
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

// Counts bytes and writes without keeping them (benchmarks).
class CountingSink final : public OutputSink {
 public:
  void Write(std::string_view bytes) override;
  std::size_t Bytes() const;
  std::size_t Writes() const;

 private:
  mutable std::mutex mu_;
  std::size_t bytes_ = 0;
  std::size_t writes_ = 0;
};

// Writes all of `bytes` to `fd`; async-signal-safe.
void WriteAll(int fd, std::string_view bytes);

}  // namespace tavro::tui
