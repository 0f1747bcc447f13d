#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavro::base {

// An error value: its full text plus the error it wraps, if any, so callers can
// still ask what lies underneath ("request failed: <cause text>" keeps the cause).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // The full text, causes included.
  const std::string& Message() const { return message_; }
  // errno-like code of this link (0 when none).
  int Code() const { return code_; }
  // The wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any error it wraps carries `code`.
  bool Has(int code) const;
  // True when this error or any error it wraps has exactly `message`.
  bool HasMessage(std::string_view message) const;
  // The innermost error of the chain.
  const Error& Root() const;

  // A new error with `message` that keeps `cause` (and its code) underneath.
  static Error Wrapped(std::string message, const Error& cause);

 private:
  std::string message_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Wrapf(cause, "request failed: {}", cause) keeps `cause` under the new text.
// The format names the cause explicitly, so it can stand anywhere in the text.
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrapped(fmt::format(format, std::forward<Args>(args)...), cause);
}

// An error for the current errno: "<what>: <strerror>" with the errno as code.
Error ErrnoError(std::string_view what, int err);

}  // namespace tavro::base

template <>
struct fmt::formatter<tavro::base::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const tavro::base::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
