#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "cli/app/origin.hpp"
#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// Draws a simulator in two lines: the selected one as "> name" over its description in
// the accent colour, the others indented with the description dimmed.
class simItemDelegate final : public tui::ItemDelegate {
 public:
  int Height() const override { return 2; }
  int Spacing() const override { return 1; }
  std::string Render(const tui::List& list, int index, const tui::Item& item) const override;
};

// The platform's enabled simulators, to pick the one to launch. Built once at start; it
// reloads on every entry and keeps its list, filter and selection between visits, the
// previous list (or error) showing until the new result arrives.
class SimSelectorModel {
 public:
  explicit SimSelectorModel(std::shared_ptr<const sdk::TavroClient> client);

  // loadSimulators.
  tui::Cmd Init() const;
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  Origin origin() const { return origin_; }
  const tui::List& List() const { return list_; }
  bool Loading() const { return loading_; }
  const std::optional<base::Error>& Err() const { return err_; }

 private:
  std::string HelpView() const;

  std::shared_ptr<const sdk::TavroClient> client_;
  tui::List list_;
  bool loading_ = true;
  std::optional<base::Error> err_;
  Origin origin_;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
};

SimSelectorModel NewSimSelectorModel(std::shared_ptr<const sdk::TavroClient> client);

// Loads the catalogue in the background: simulatorsLoadedMsg stamped with `origin`.
tui::Cmd loadSimulators(std::shared_ptr<const sdk::TavroClient> client, Origin origin);

}  // namespace tavro::cli
