/*
 * Matches key text against bindings and renders the one-line help from them. A binding matches
 * only while enabled, and pasted text never matches. ShortView walks the bindings in order, adding
 * each kept item whole, its separator included, and counting display columns so that, with a width
 * set, the line ends at the first item that would overflow.
 */
#include "tui/widgets/help.hpp"

#include <algorithm>

#include "tui/style/width.hpp"

namespace tavro::tui {

bool KeyBinding::Matches(const KeyMsg& key) const { return !key.paste && Matches(std::string_view(key.text)); }

bool KeyBinding::Matches(std::string_view key) const {
  return enabled && std::find(keys.begin(), keys.end(), key) != keys.end();
}

KeyBinding Bind(std::vector<std::string> keys, std::string help_key, std::string help_desc) {
  return KeyBinding{std::move(keys), std::move(help_key), std::move(help_desc), true};
}

HelpStyles DefaultHelpStyles() {
  HelpStyles s;
  s.key = Style().Foreground(AdaptiveColor{"#707070", "#8C8C8C"});
  s.desc = Style().Foreground(AdaptiveColor{"#9A9A9A", "#5C5C5C"});
  s.separator = Style().Foreground(AdaptiveColor{"#C8C8C8", "#444444"});
  s.ellipsis = s.separator;
  return s;
}

std::string Help::ShortView(const std::vector<KeyBinding>& bindings) const {
  std::string out;
  int total = 0;
  const int sep_w = DisplayWidth(separator_);
  bool first = true;
  for (const auto& b : bindings) {
    if (!b.enabled || (b.help_key.empty() && b.help_desc.empty())) continue;
    std::string item;
    int item_w = 0;
    if (!first) {
      item += styles_.separator.Paint(separator_);
      item_w += sep_w;
    }
    item += styles_.key.Paint(b.help_key);
    item_w += DisplayWidth(b.help_key);
    if (!b.help_desc.empty()) {
      item += " " + styles_.desc.Paint(b.help_desc);
      item_w += 1 + DisplayWidth(b.help_desc);
    }
    // An item that does not fit ends the line even if later items are shorter. For example, with
    // width 20, total 15 and an 8-column item, 23 > 20, and because 17 <= 20 a space and "…" are
    // added.
    if (width_ > 0 && total + item_w > width_) {
      // Say that something was left out, if there is room to.
      if (total + 2 <= width_) out += " " + styles_.ellipsis.Paint("…");
      break;
    }
    out += item;
    total += item_w;
    first = false;
  }
  return out;
}

}  // namespace tavro::tui
