#include "cli/screens/sim_selector.hpp"

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"

namespace tavro::cli {
namespace {

constexpr int kListWidth = 80;
constexpr int kListHeight = 20;

}  // namespace

std::string simItemDelegate::Render(const tui::List& list, int index, const tui::Item& item) const {
  // A simulator's name and description are the platform's text.
  const std::string name = base::TerminalSafe(item.Title());
  const std::string about = base::TerminalSafe(item.Description());
  if (index == list.Index()) {
    const auto selected = tui::Style().Foreground(kAccentColor).MarginLeft(2);
    return selected.Render("> " + name) + "\n" + selected.Render("  " + about);
  }
  const auto title = tui::Style().MarginLeft(4);
  const auto description = tui::Style().Foreground(kHintColor).MarginLeft(4);
  return title.Render(name) + "\n" + description.Render(about);
}

SimSelectorModel::SimSelectorModel(std::shared_ptr<const sdk::TavroClient> client)
    : client_(std::move(client)),
      list_({}, std::make_shared<simItemDelegate>(), kListWidth, kListHeight),
      origin_(NewOrigin()) {
  list_.SetTitle("Select Simulator");
  list_.SetShowStatusBar(false);
  list_.SetShowHelp(false);
  list_.SetFilteringEnabled(true);
}

SimSelectorModel NewSimSelectorModel(std::shared_ptr<const sdk::TavroClient> client) {
  return SimSelectorModel(std::move(client));
}

tui::Cmd loadSimulators(std::shared_ptr<const sdk::TavroClient> client, Origin origin) {
  return tui::Task([client = std::move(client), origin]() -> tui::Msg {
    auto simulators = client->Simulator.List({});
    if (!simulators) return simulatorsLoadedMsg{{}, simulators.error(), origin};
    return simulatorsLoadedMsg{std::move(*simulators), std::nullopt, origin};
  });
}

tui::Cmd SimSelectorModel::Init() const { return loadSimulators(client_, origin_); }

tui::Cmd SimSelectorModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    list_.SetSize(size->width, kListHeight);
    return {};
  }
  if (const auto* loaded = msg.As<simulatorsLoadedMsg>()) {
    if (loaded->origin != origin_) return {};
    loading_ = false;
    if (loaded->err) {
      err_ = loaded->err;
      return {};
    }
    err_.reset();
    std::vector<tui::ItemPtr> items;
    for (const auto& sim : loaded->simulators) {
      if (sim.Enabled) items.push_back(std::make_shared<simItem>(sim));
    }
    list_.SetItems(std::move(items));
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    if (key->text == "q" && !list_.SettingFilter()) return tui::Emit(NavigateMsg{ViewLaunchEnvironment});
    if (key->text == "esc") {
      if (list_.SettingFilter() || list_.IsFiltered()) {
        list_.ResetFilter();
        return {};
      }
      return tui::Emit(NavigateMsg{ViewLaunchEnvironment});
    }
    if (key->text == "enter") {
      if (loading_ || err_) return {};
      const auto chosen = list_.SelectedAs<simItem>();
      if (!chosen) return {};
      return tui::Emit(navigateToSimLaunchOptionsMsg{chosen->sim});
    }
  }
  return list_.Update(msg);
}

std::string SimSelectorModel::View() const {
  std::string out = RenderHeader() + "\n";
  if (loading_) return out + tui::Style().Foreground(kSecondaryColor).MarginLeft(2).Render("Loading simulators...");
  if (err_) return out + tui::Style().Foreground(kErrorColor).MarginLeft(2).Render("Error: " + base::TerminalSafe(err_->Message()));
  const auto help = tui::Style().Foreground(kHintColor).MarginLeft(2).MarginTop(1);
  return out + list_.View() + "\n" + help.Render("Enter: Select • /: Filter • Esc/q: Back");
}

}  // namespace tavro::cli
