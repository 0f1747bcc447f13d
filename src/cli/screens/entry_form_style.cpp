/*
 * Draws the layout the entry forms share and sizes their inputs. EntryFormView joins the labelled
 * inputs into a body, records the rows of the focused label and input so that FitFrame keeps them
 * visible when it scrolls, and puts the error and key hints below.
 */
#include "cli/screens/entry_form_style.hpp"

#include <algorithm>

#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/width.hpp"

namespace tavro::cli {
namespace {

// The inputs' left margin and prompt ("> ").
constexpr int kInputFrame = 4;
// The lower bound for an input's width, however narrow the window is.
constexpr int kMinInputWidth = 8;

}  // namespace

std::string EntryFormView(const EntryForm& form, int width, int height) {
  const auto input = tui::Style().MarginLeft(2);
  std::string body;
  int first = -1;
  int last = -1;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    if (i > 0) body += "\n";
    const std::string field = FormLabelStyle().Render(form.fields[i].label) + "\n" + input.Render(form.fields[i].input);
    if (static_cast<int>(i) == form.focus) {
      // The label's own blank row above it may scroll away; label and input may not.
      last = tui::Height(body) - 1 + tui::Height(field) - 1;
      first = last - 1;
    }
    body += field;
  }
  std::string bottom;
  if (!form.err.empty()) {
    bottom = ErrorView("⚠ " + form.err, "", width, tui::Style().Foreground(kFormErrorColor).MarginLeft(2).MarginTop(1)) + "\n";
  }
  bottom += HelpLine(form.help, width, FormHelpStyle());
  return tui::FitFrame({.top = RenderHeader(width) + "\n" + FormTitleStyle().Render(form.title) + "\n",
                        .body = body,
                        .bottom = bottom,
                        .focus_first = first,
                        .focus_last = last,
                        .hint_above = tui::Style().Foreground(kFormHintColor).Render("  ↑ more above"),
                        .hint_below = tui::Style().Foreground(kFormHintColor).Render("  ↓ more below")},
                       height);
}

int EntryInputWidth(int preferred, int width) {
  // The text width minus the four-column frame, held between kMinInputWidth and preferred;
  // std::clamp requires preferred to be at least 8.
  return std::clamp(TextWidth(width) - kInputFrame, kMinInputWidth, preferred);
}

}  // namespace tavro::cli
