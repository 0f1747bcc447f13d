#include "cli/app/load_config.hpp"

#include "cli/app/messages.hpp"
#include "cli/project/tavro_config.hpp"

namespace tavro::cli {

tui::Cmd loadConfig() {
  return tui::Task([]() -> tui::Msg {
    auto config = LoadTavroConfig();
    if (!config) return configLoadedMsg{std::nullopt, config.error()};
    return configLoadedMsg{std::move(*config), std::nullopt};
  });
}

}  // namespace tavro::cli
