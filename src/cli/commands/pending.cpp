// Placeholders until the Hub commands land.
#include "cli/commands/clone.hpp"
#include "cli/commands/credentials.hpp"

namespace tavro::cli {

base::Result<void> showCredentials() { return base::Failf("the credentials command is not built yet"); }
base::Result<void> cloneService(const std::string&) { return base::Failf("the clone command is not built yet"); }

}  // namespace tavro::cli
