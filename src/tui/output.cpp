/*
 * Sends renderer bytes either to a file descriptor, writing until all are out, or to mutex-guarded
 * memory sinks that keep them or only count them.
 */
#include "tui/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::tui {

// Writes past partial results; EINTR retries at once, EAGAIN waits up to 100 ms for POLLOUT, and a
// zero return or any other error silently drops the rest.
void WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      (void)::poll(&pfd, 1, 100);
    } else {
      return;
    }
  }
}

void FdSink::Write(std::string_view bytes) { WriteAll(fd_, bytes); }

void CaptureSink::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  data_.append(bytes);
}

std::string CaptureSink::Contents() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::string CaptureSink::Take() {
  std::lock_guard lock(mu_);
  // A moved-from string is in an unspecified state, so clear makes it empty for the writes that
  // follow.
  std::string out = std::move(data_);
  data_.clear();
  return out;
}

std::size_t CaptureSink::Size() const {
  std::lock_guard lock(mu_);
  return data_.size();
}

void CountingSink::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  bytes_ += bytes.size();
  ++writes_;
}

std::size_t CountingSink::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t CountingSink::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace tavro::tui
