#pragma once

#include <string_view>

namespace tavro::cli {

// Build values, fixed when the program is built (CMake cache variables TAVRO_VERSION,
// TAVRO_GIT_COMMIT and TAVRO_BUILD_TIME; `make` fills the last two).
extern const std::string_view Version;
extern const std::string_view GitCommit;
extern const std::string_view BuildTime;

}  // namespace tavro::cli
