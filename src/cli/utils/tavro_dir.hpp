#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::cli {

// ~/.tavro: the debug log, the VMs' key pairs, SSH configurations and proxy pass files,
// the custom database settings. HOME comes from the environment.
std::string TavroDir();

// Creates ~/.tavro when it is missing and makes sure only its owner can enter it (0700;
// an existing looser one is tightened), before anything secret is written there.
// Returns its path. Fails when HOME is not set (base::RequireHome).
base::Result<std::string> MakeTavroDir();

}  // namespace tavro::cli
