#pragma once

#include "base/result.hpp"

namespace tavro::sdk {

// A local TCP port that nobody listens on at the moment of the test, on 127.0.0.1 and
// on [::1] alike (bound and released): "localhost" may lead to either. Someone else may
// take it before the caller binds it.
base::Result<int> FindFreePort();

// `preferred` when it is free on both loopback addresses right now, else any free port.
base::Result<int> FindFreePortPreferred(int preferred);

}  // namespace tavro::sdk
