#include "cli/components/header.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/version.hpp"

namespace tavro::cli {

std::string HeaderVersionText(std::string_view version, std::string_view commit) {
  std::string text = fmt::format("v{}", version);
  // A short value is a placeholder rather than a hash worth showing.
  if (commit.size() > 7 && commit != "unknown") text += fmt::format(" ({})", commit.substr(0, 7));
  return text;
}

std::string RenderHeaderFor(std::string_view version, std::string_view commit) {
  const std::string dir = base::CurrentDir().value_or("unknown");
  const auto title = tui::Style().Bold().Foreground(kAccentColor).MarginTop(1).MarginLeft(2);
  const auto subtitle = tui::Style().Foreground(kSecondaryColor).MarginLeft(2).MarginBottom(1);
  return fmt::format("{}\n{}\n", title.Render("Tavro Sandbox CLI"),
                     subtitle.Render(fmt::format("{} · {}", HeaderVersionText(version, commit), dir)));
}

std::string RenderHeader() { return RenderHeaderFor(Version, GitCommit); }

}  // namespace tavro::cli
