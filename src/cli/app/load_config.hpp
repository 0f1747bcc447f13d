#pragma once

#include "tui/cmd.hpp"

namespace tavro::cli {

// Reads tavro-config.yml from the working directory in the background and yields
// configLoadedMsg with the configuration or the error.
tui::Cmd loadConfig();

}  // namespace tavro::cli
