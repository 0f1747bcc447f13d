#include "cli/components/fit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

#include "cli/components/palette.hpp"
#include "cli/utils/next_steps.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {
namespace {

// Narrower than this, text is laid out as if the window had it and the terminal cuts.
constexpr int kMinTextWidth = 20;
// A screen that has not been told the window's width yet lays out for this one.
constexpr int kDefaultWidth = 80;

}  // namespace

int TextWidth(int window_width) {
  return std::max(kMinTextWidth, (window_width > 0 ? window_width : kDefaultWidth) - 1);
}

std::string HelpLine(const std::vector<std::string>& items, int window_width, const tui::Style& style) {
  const int room = TextWidth(window_width) - style.GetMarginLeft() - style.GetPaddingLeft();
  return style.Render(fmt::format("{}", fmt::join(tui::JoinWrapped(items, " • ", room), "\n")));
}

std::string StepView(const std::string& step, int window_width) {
  // Rows after the first start under the step's text, after "   → ".
  const auto rows = tui::WrapLines(NextStepLine(step), TextWidth(window_width), "", "     ");
  return tui::Style().Foreground(kBodyColor).Render(fmt::format("{}", fmt::join(rows, "\n")));
}

std::string ErrorView(const std::string& error, const std::string& step, int window_width, const tui::Style& style) {
  const int room = TextWidth(window_width) - style.GetMarginLeft() - style.GetPaddingLeft();
  std::string out = style.Render(fmt::format("{}", fmt::join(tui::WrapLines(error, room), "\n")));
  if (!step.empty()) out += "\n" + StepView(step, window_width);
  return out;
}

void FitMenu(tui::List& list, int width, int height, bool descriptions) {
  struct Layout {
    bool description;
    int spacing;
    bool title;
  };
  // From the roomiest to the most compact; the list's title goes last, as the screen
  // around a menu names it too.
  const Layout layouts[] = {{true, 1, true}, {false, 1, true}, {false, 0, true}, {false, 0, false}};
  list.SetSize(width, height);
  list.SetShowPagination(false);
  for (const Layout& layout : layouts) {
    if (layout.description && !descriptions) continue;
    auto delegate = std::make_shared<tui::DefaultDelegate>();
    delegate->SetShowDescription(layout.description).SetSpacing(layout.spacing);
    list.SetDelegate(std::move(delegate));
    list.SetShowTitle(layout.title);
    if (list.PerPage() >= list.VisibleCount()) return;
  }
  list.SetShowPagination(true);
}

}  // namespace tavro::cli
