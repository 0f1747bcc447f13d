/*
 * Builds the settings screen's model from a client made from the environment, and shows that
 * client's API key, masked, and its base URL. NewConfigModel passes on the client's error when no
 * client can be made. View reads both values from the client on every draw; without a client both
 * are empty and the key shows as "Not set".
 */
#include "cli/screens/config_screen.hpp"

#include <vector>

#include "base/strings.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/utils/logger.hpp"
#include "tui/style/runes.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {

base::Result<ConfigModel> NewConfigModel() {
  auto client = sdk::NewClientFromEnvironment({}, DebugLogObserver());
  if (!client) return base::Fail(client.error());
  return ConfigModel(std::move(*client));
}

std::string MaskAPIKey(std::string_view key) {
  // Offsets come from the runes, so a multi-byte character is counted once and never split.
  std::vector<std::size_t> starts;  // byte offset of each character
  for (const tui::Rune& r : tui::Runes(key)) starts.push_back(static_cast<std::size_t>(r.bytes.data() - key.data()));
  constexpr std::size_t kShown = 4;
  // Example: "abcdef1234" has 10 characters, so 6 stars and then "1234"; a key of four or fewer
  // characters is stars only.
  if (starts.size() <= kShown) return std::string(starts.size(), '*');
  const std::size_t hidden = starts.size() - kShown;
  return std::string(hidden, '*') + std::string(key.substr(starts[hidden]));
}

std::string ConfigModel::View() const {
  const auto label = tui::Style().Bold().Foreground(kAccentColor).Width(12).MarginLeft(2).MarginTop(1);
  const auto value = tui::Style().Foreground(kValueColor);
  const auto not_set = tui::Style().Foreground(kSecondaryColor).Italic();
  const auto help = tui::Style().Foreground(kHintColor).MarginTop(2);

  const std::string key = client_ ? client_->APIKey() : std::string();
  const std::string key_text = key.empty() ? not_set.Render("Not set") : value.Render(MaskAPIKey(key));
  const std::string base_url = client_ ? client_->GetBaseURL() : std::string();

  std::string out = RenderHeader(width_);
  out += "\n";
  out += label.Render("API Key:") + " " + key_text + "\n";
  // The address wraps under itself, after the label's 2 + 12 + 1 columns.
  const std::string indent(15, ' ');
  // The first row has no indent because it follows the label; it is trimmed before rendering.
  const auto url_rows = tui::WrapLines(base_url, TextWidth(width_), "", indent);
  const std::string first_row = url_rows.empty() ? std::string() : base::Trim(url_rows[0]);
  out += label.Render("Base URL:") + " " + value.Render(first_row);
  for (std::size_t i = 1; i < url_rows.size(); ++i) out += "\n" + value.Render(url_rows[i]);
  out += "\n";
  out += help.Render("  Press 'esc' or 'q' to go back");
  return out;
}

}  // namespace tavro::cli
