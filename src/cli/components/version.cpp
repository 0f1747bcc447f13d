/*
 * Defines the build values from macros the build may supply, and falls back to the compiled-in
 * defaults when it does not.
 */
#include "cli/components/version.hpp"

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "1.3.3"
#endif
#ifndef TAVRO_GIT_COMMIT
#define TAVRO_GIT_COMMIT "7165e22"
#endif
#ifndef TAVRO_BUILD_TIME
#define TAVRO_BUILD_TIME "2025-12-23_04:28:21_UTC"
#endif

namespace tavro::cli {

const std::string_view Version = TAVRO_VERSION;
const std::string_view GitCommit = TAVRO_GIT_COMMIT;
const std::string_view BuildTime = TAVRO_BUILD_TIME;

}  // namespace tavro::cli
