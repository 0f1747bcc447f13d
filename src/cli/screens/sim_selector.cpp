/*
 * Lists the platform's enabled simulators and passes the chosen one on to the launch options. Init
 * starts loadSimulators, and its reply is taken only when its origin matches. Until it arrives, or
 * once it has failed, the body shows the loading text or the error, and enter does nothing.
 * simItemDelegate draws each row as two lines cut to the list width. "/" filters the list, and esc
 * clears a filter before it leaves for the Launch Environment view.
 */
#include "cli/screens/sim_selector.hpp"

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/list_items.hpp"
#include "cli/components/palette.hpp"
#include "cli/utils/next_steps.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/width.hpp"

namespace tavro::cli {
namespace {

constexpr int kSimListWidth = 80;
constexpr int kSimListHeight = 20;

}  // namespace

std::string simItemDelegate::Render(const tui::List& list, int index, const tui::Item& item) const {
  // A simulator's name and description are the platform's text; each has one row, and
  // ends in "…" rather than at the window's edge.
  const int room = std::max(1, list.Width() - 4);
  const std::string name = tui::Truncate(base::TerminalSafe(item.Title()), room, "…");
  const std::string about = tui::Truncate(base::TerminalSafe(item.Description()), room - 2, "…");
  // The selected row is drawn in the accent color behind "> ". Other rows start four columns in,
  // so the text lines up either way.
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
      list_({}, std::make_shared<simItemDelegate>(), kSimListWidth, kSimListHeight),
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
    // A failed request becomes a reply with no simulators and the error.
    if (!simulators) return simulatorsLoadedMsg{{}, simulators.error(), origin};
    return simulatorsLoadedMsg{std::move(*simulators), std::nullopt, origin};
  });
}

tui::Cmd SimSelectorModel::Init() const { return loadSimulators(client_, origin_); }

tui::Cmd SimSelectorModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    const int room = tui::BodyRoom(height_, RenderHeader(width_), HelpView());
    // The list height is capped at 20 rows and falls back to 20 while the window height is
    // unknown.
    list_.SetSize(TextWidth(width_), room > 0 ? std::min(kSimListHeight, room) : kSimListHeight);
    return {};
  }
  if (const auto* loaded = msg.As<simulatorsLoadedMsg>()) {
    // A reply for another selector instance is ignored, and loading_ stays as it was.
    if (loaded->origin != origin_) return {};
    loading_ = false;
    if (loaded->err) {
      // The list keeps whatever it held before. View shows the error instead of the list, and
      // enter does nothing while err_ is set.
      err_ = loaded->err;
      return {};
    }
    err_.reset();
    std::vector<tui::ItemPtr> items;
    for (const auto& sim : loaded->simulators) {
      // Disabled simulators never become rows.
      if (sim.Enabled) items.push_back(std::make_shared<simItem>(sim));
    }
    list_.SetItems(std::move(items));
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    // While a filter is being typed, q is part of the filter text and goes on to the list.
    if (key->text == "q" && !list_.SettingFilter()) return tui::Emit(NavigateMsg{ViewLaunchEnvironment});
    if (key->text == "esc") {
      // The first esc clears a filter being typed or applied; only an esc with no filter leaves
      // the screen.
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

std::string SimSelectorModel::HelpView() const {
  const auto style = tui::Style().Foreground(kHintColor).MarginLeft(2).MarginTop(1);
  // While the list is not shown only Back is offered, because enter and the filter do nothing
  // then.
  if (loading_ || err_) return HelpLine({"Esc/q: Back"}, width_, style);
  return HelpLine({"Enter: Select", "/: Filter", "Esc/q: Back"}, width_, style);
}

std::string SimSelectorModel::View() const {
  std::string body;
  if (loading_) {
    body = tui::Style().Foreground(kSecondaryColor).MarginLeft(2).Render("Loading simulators...");
  } else if (err_) {
    body = ErrorView("Error: " + base::TerminalSafe(err_->Message()), StepFor(*err_, ReloadStep()), width_,
                     tui::Style().Foreground(kErrorColor).MarginLeft(2));
  } else {
    body = list_.View();
  }
  return tui::FitFrame({.top = RenderHeader(width_), .body = body, .bottom = HelpView()}, height_);
}

}  // namespace tavro::cli
