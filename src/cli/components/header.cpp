/*
 * Draws the screen header: a bold title, and below it a subtitle holding the version, a short
 * commit hash and the current directory, wrapped to the window. RenderHeader feeds the build's
 * version and commit into RenderHeaderFor.
 */
#include "cli/components/header.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/version.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {

// Example: version "1.2.0" with commit "abcdef1234" gives "v1.2.0 (abcdef1)"; a commit of 7
// characters or fewer, or "unknown", gives just "v1.2.0".
std::string HeaderVersionText(std::string_view version, std::string_view commit) {
  std::string text = fmt::format("v{}", version);
  // A short value is a placeholder rather than a hash worth showing.
  if (commit.size() > 7 && commit != "unknown") text += fmt::format(" ({})", commit.substr(0, 7));
  return text;
}

std::string RenderHeaderFor(std::string_view version, std::string_view commit, int width) {
  // When the current directory cannot be read, "unknown" is shown in its place.
  const std::string dir = base::CurrentDir().value_or("unknown");
  const auto title = tui::Style().Bold().Foreground(kAccentColor).MarginTop(1).MarginLeft(2);
  const auto subtitle = tui::Style().Foreground(kSecondaryColor).MarginLeft(2).MarginBottom(1);
  const std::string text = fmt::format("{} · {}", HeaderVersionText(version, commit), dir);
  // Two columns are taken off for the subtitle's left margin: a 100-column window gives TextWidth
  // 99, so rows wrap at 97.
  const auto rows = tui::WrapLines(text, width > 0 ? TextWidth(width) - 2 : 0);
  return fmt::format("{}\n{}\n", title.Render("Tavro Sandbox CLI"), subtitle.Render(fmt::format("{}", fmt::join(rows, "\n"))));
}

std::string RenderHeader(int width) { return RenderHeaderFor(Version, GitCommit, width); }

}  // namespace tavro::cli
