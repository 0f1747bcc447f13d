#pragma once

// The HTTP side of the platform. Only sources of this folder include it: httplib's
// compile definitions must match the shared library, so it stays out of public headers.

#include <httplib.h>

#include <memory>
#include <string>

#include "local-platform/platform_core.hpp"

namespace tavro::local_platform {

// The platform API under "/api" (with the Hub API under "/api/gitea"), the read-only
// "/_local" observations and a small page per VM.
void RegisterApiServer(httplib::Server& server, PlatformCore& core);

// The Hub: git smart HTTP for "/<org>/<name>.git/..." behind Basic authentication, and
// the Hub API under "/api/gitea" as on the API server.
void RegisterHubServer(httplib::Server& server, PlatformCore& core);

}  // namespace tavro::local_platform
