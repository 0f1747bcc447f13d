#pragma once

#include "cli/app/origin.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// Reads tavro-config.yml from the working directory in the background and yields
// configLoadedMsg with the configuration or the error, stamped with `origin`.
tui::Cmd loadConfig(Origin origin);

}  // namespace tavro::cli
