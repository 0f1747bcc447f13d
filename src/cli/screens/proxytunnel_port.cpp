/*
 * Collects the remote port for a tunnel to one VM in a focused text input of at most five
 * characters. On enter the trimmed text must parse as an integer from 1 to 65535; then
 * openTunnelMsg carries the VM's public id and the port, and otherwise err_ is set and shown under
 * the field. Esc goes back to the VM info view. Each window size change refits the input through
 * EntryInputWidth.
 */
#include "cli/screens/proxytunnel_port.hpp"

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/screens/entry_form_style.hpp"

namespace tavro::cli {
namespace {

constexpr int kPortInputWidth = 40;

}  // namespace

ProxytunnelPortModel::ProxytunnelPortModel(std::string publicID) : publicID_(std::move(publicID)) {
  textInput_.SetPlaceholder("Enter port number (1-65535)");
  // Five characters are enough for the largest port, 65535.
  textInput_.SetCharLimit(5);
  textInput_.SetWidth(kPortInputWidth);
  (void)textInput_.Focus();  // Init starts the blinking
}

ProxytunnelPortModel NewProxytunnelPortModel(std::string publicID) { return ProxytunnelPortModel(std::move(publicID)); }

tui::Cmd ProxytunnelPortModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    textInput_.SetWidth(EntryInputWidth(kPortInputWidth, width_));
  }
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (!key->paste) {
      if (key->text == "enter") {
        long long port = 0;
        // For example " 8080 " trims to "8080" and yields port 8080, while "0", "70000" or "abc"
        // set err_ and emit nothing.
        if (!base::ParseInt(base::Trim(textInput_.Value()), port) || port < 1 || port > 65535) {
          err_ = "Invalid port (must be 1-65535)";
          return {};
        }
        return tui::Emit(openTunnelMsg{publicID_, static_cast<int>(port)});
      }
      if (key->text == "esc") return tui::Emit(NavigateMsg{ViewVMInfo});
      if (key->text == "ctrl+c") return tui::Quit();
    }
    // Any key that gets here, pasted text included, clears the last error before the input
    // receives it.
    err_.clear();
  }
  return textInput_.Update(msg);
}

std::string ProxytunnelPortModel::View() const {
  return EntryFormView({.title = "Enter Remote Port for Proxytunnel",
                        .fields = {{"Remote port:", textInput_.View()}},
                        .err = err_,
                        .help = {"enter: open tunnel", "esc: back to VM info", "ctrl+c: quit"}},
                       width_, height_);
}

}  // namespace tavro::cli
