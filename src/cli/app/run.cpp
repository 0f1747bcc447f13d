#include "cli/app/run.hpp"

namespace tavro::cli {

base::Result<void> RunInteractive() { return base::Failf("the interactive interface is not built yet"); }

}  // namespace tavro::cli
