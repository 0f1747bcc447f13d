#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tavro::sdk {

// Appends one line for an API call to "tavro_error.log" in the working directory:
// "[<time>] API: <method> <path> - STATUS: <code>" or "... - ERROR: <error>".
// Failures to write are silent: the log must never break a request.
void logAPICall(std::string_view method, std::string_view path, int status_code, const base::Error* err);

}  // namespace tavro::sdk
