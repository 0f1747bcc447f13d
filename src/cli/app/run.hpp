#pragma once

#include "base/result.hpp"

namespace tavro::cli {

// Runs the interactive interface until it quits.
base::Result<void> RunInteractive();

}  // namespace tavro::cli
