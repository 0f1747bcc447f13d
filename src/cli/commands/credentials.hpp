#pragma once

#include "base/result.hpp"

namespace tavro::cli {

// `tavro credentials`: prints the user's Hub account.
base::Result<void> showCredentials();

}  // namespace tavro::cli
