#pragma once

#include <expected>
#include <utility>

#include "base/error.hpp"

namespace tavro::base {

// Every operation that can fail returns a Result; no exception crosses a module line.
template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Errorf(format, std::forward<Args>(args)...));
}

template <typename... Args>
std::unexpected<Error> FailWrapped(const Error& cause, fmt::format_string<Args...> format,
                                   Args&&... args) {
  return std::unexpected<Error>(Wrapf(cause, format, std::forward<Args>(args)...));
}

}  // namespace tavro::base
