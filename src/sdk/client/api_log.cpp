#include "sdk/client/api_log.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/files.hpp"

namespace tavro::sdk {

void logAPICall(std::string_view method, std::string_view path, int status_code, const base::Error* err) {
  const std::string line =
      err != nullptr ? fmt::format("[{}] API: {} {} - ERROR: {}\n", base::LogTimestamp(), method, path, *err)
                     : fmt::format("[{}] API: {} {} - STATUS: {}\n", base::LogTimestamp(), method, path, status_code);
  // The working directory may be a project someone else made: the log is appended to
  // a regular file only, never through a link planted at its name.
  (void)base::AppendRegularFile("tavro_error.log", line, 0644);
}

}  // namespace tavro::sdk
