#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"

namespace tavro::cli {

// The read-only configuration screen: the API key (masked) and the base URL. It also
// holds the program's one API client, which the root hands to every screen and command.
// It has no Update: the root answers its keys itself and gives it the window's width.
class ConfigModel {
 public:
  explicit ConfigModel(std::shared_ptr<const sdk::TavroClient> client) : client_(std::move(client)) {}

  tui::Cmd Init() { return {}; }
  std::string View() const;
  // The base URL wraps within the window.
  void SetWidth(int width) { width_ = width; }

  const std::shared_ptr<const sdk::TavroClient>& Client() const { return client_; }

 private:
  std::shared_ptr<const sdk::TavroClient> client_;
  int width_ = 80;
};

// The screen around the client built from the environment (and `.env`, whose refused
// lines go to the debug log); fails when that configuration is unsafe to use.
base::Result<ConfigModel> NewConfigModel();

// Every character but the last four as "*"; a key of four characters or fewer is all
// asterisks. Characters are code points, so a multi-byte character is one asterisk.
std::string MaskAPIKey(std::string_view key);

}  // namespace tavro::cli
