#pragma once

#include "base/result.hpp"

namespace tavro::sdk {

// A local TCP port that nobody listens on at the moment of the test ("localhost:0"
// bound and released). Someone else may take it before the caller binds it.
base::Result<int> FindFreePort();

// `preferred` when it can be bound on localhost right now, else any free port.
base::Result<int> FindFreePortPreferred(int preferred);

}  // namespace tavro::sdk
