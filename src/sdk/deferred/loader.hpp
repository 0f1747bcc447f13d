#pragma once

#include "base/result.hpp"
#include "sdk/deferred/deferred_api.hpp"

namespace tavro::sdk::deferred {

// The deferred module's functions, loading the module on the first call (later calls,
// from any thread, get the same answer at once). A module that cannot be found or comes
// from another build is an error, and stays one for the life of the process.
base::Result<const Api*> Load();

}  // namespace tavro::sdk::deferred
