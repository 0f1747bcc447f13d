/*
 * Creates the bounded line queue and the one-shot command that polls it once.
 */
#include "cli/app/status_channel.hpp"

#include "cli/app/messages.hpp"

namespace tavro::cli {

StatusChannelPtr NewStatusChannel() { return std::make_shared<StatusChannel>(kStatusChannelCapacity); }

tui::Cmd waitForStatusUpdates(StatusChannelPtr statusChan, Origin origin) {
  return tui::Task([statusChan = std::move(statusChan), origin]() -> tui::Msg {
    std::string line;
    // A timeout and a closed queue both clear the line, so empty text means no news.
    if (statusChan->ReceiveFor(kStatusPollInterval, line) != StatusChannel::Status::kValue) line.clear();
    return statusUpdateMsg{std::move(line), origin};
  });
}

}  // namespace tavro::cli
