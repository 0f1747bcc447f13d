#pragma once

#include <fmt/format.h>

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"

namespace tavro::cli {

// Opens ~/.tavro/debug.log (HOME from the environment; relative to the working
// directory when HOME is empty) for appending and makes it the debug log of the
// process. Until it succeeds, debug lines are dropped. The program calls it once; a
// later successful call moves the debug log to the file it opens.
base::Result<void> InitLogger();

// A format string that remembers where the statement that logs stands.
template <typename... Args>
struct LogFormat {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval LogFormat(const S& text, std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

// Writes one whole line "2025/12/23 04:28:21 file.cpp:42: message" to the debug log.
void WriteDebugLine(const std::source_location& where, std::string_view message);
bool DebugLogOpen();

// printf-style debug line (fmt placeholders), or nothing when there is no debug log.
// Secrets never go in: mask passwords, log tokens by length only.
template <typename... Args>
void LogDebug(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!DebugLogOpen()) return;
  WriteDebugLine(format.location, fmt::format(format.format, std::forward<Args>(args)...));
}

// For a layer that knows no logger (the SDK reports through observers): each line it
// reports goes to the debug log, marked with the place where the observer was made.
std::function<void(std::string_view)> DebugLogObserver(std::source_location where = std::source_location::current());

// Appends "[2025-12-23 04:28:21] <message>\n" to `filename` in one write (created 0644).
// Only a regular file is appended to: a symbolic link at that name is an error, as the
// working directory may be a project someone else made.
base::Result<void> logErrorToFile(const std::string& filename, std::string_view message);

// Appends `message` to tavro_error.log in the working directory; when that fails, hands
// "Failed to write error log: <error>" to `printer` (when there is one).
void logErrorOrPrint(const std::function<void(std::string)>& printer, const std::string& message);

}  // namespace tavro::cli
