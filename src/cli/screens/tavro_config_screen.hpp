#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "cli/app/origin.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// The datasets of tavro-config.yml, to launch a VM for one of them. Built once at start;
// every entry reads the file again, the previous list (or error) showing until then.
class TavroConfigModel {
 public:
  explicit TavroConfigModel(std::shared_ptr<const sdk::TavroClient> client);

  // loadConfig, stamped with this screen's origin.
  tui::Cmd Init() const;
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  Origin origin() const { return origin_; }
  const std::optional<sdk::TavroConfig>& Config() const { return config_; }
  const tui::List& DatasetList() const { return datasetList_; }
  bool Loading() const { return loading_; }
  int Width() const { return width_; }

 private:
  bool Listed() const { return config_.has_value() && !loading_; }
  // The dataset list sized for the window.
  void FitList();
  std::string HelpView() const;

  std::shared_ptr<const sdk::TavroClient> client_;
  std::optional<sdk::TavroConfig> config_;
  tui::List datasetList_;
  bool loading_ = true;
  std::optional<base::Error> err_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
  Origin origin_;
};

TavroConfigModel NewTavroConfigModel(std::shared_ptr<const sdk::TavroClient> client);

}  // namespace tavro::cli
