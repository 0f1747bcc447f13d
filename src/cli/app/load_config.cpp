/*
 * Wraps LoadTavroConfig in a background task that sends its configuration or error back as a
 * message stamped with the caller's origin.
 */
#include "cli/app/load_config.hpp"

#include "cli/app/messages.hpp"
#include "cli/project/tavro_config.hpp"

namespace tavro::cli {

tui::Cmd loadConfig(Origin origin) {
  return tui::Task([origin]() -> tui::Msg {
    auto config = LoadTavroConfig();
    if (!config) return configLoadedMsg{std::nullopt, config.error(), origin};
    return configLoadedMsg{std::move(*config), std::nullopt, origin};
  });
}

}  // namespace tavro::cli
