#pragma once

#include "base/result.hpp"

namespace tavro::cli {

// Free local ports for tunnels; the SDK's operations under the program's own names.
base::Result<int> FindFreePort();
base::Result<int> FindFreePortPreferred(int preferred);

}  // namespace tavro::cli
