#include "cli/utils/network.hpp"

#include "sdk/utils/network.hpp"

namespace tavro::cli {

base::Result<int> FindFreePort() { return sdk::FindFreePort(); }
base::Result<int> FindFreePortPreferred(int preferred) { return sdk::FindFreePortPreferred(preferred); }

}  // namespace tavro::cli
