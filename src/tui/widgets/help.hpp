#pragma once

// Key bindings and the help line that lists them: "↑/k up • ↓/j down • q quit".

#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.hpp"
#include "tui/style/style.hpp"

namespace tavro::tui {

// Keys (by text form) that do one thing, and how the help line names them.
struct KeyBinding {
  std::vector<std::string> keys;
  std::string help_key;   // "↑/k"
  std::string help_desc;  // "up"
  bool enabled = true;

  // True when enabled and `key` is one of the keys (a paste is never a binding).
  bool Matches(const KeyMsg& key) const;
  bool Matches(std::string_view key) const;
};

KeyBinding Bind(std::vector<std::string> keys, std::string help_key = {}, std::string help_desc = {});

struct HelpStyles {
  Style key;
  Style desc;
  Style separator;
  Style ellipsis;
};
HelpStyles DefaultHelpStyles();

// Renders bindings as "key desc • key desc". Disabled bindings and bindings without help
// text are left out; with a width set, what does not fit is replaced by "…".
class Help {
 public:
  Help() : styles_(DefaultHelpStyles()) {}

  void SetWidth(int width) { width_ = width; }
  int width() const { return width_; }
  void SetSeparator(std::string s) { separator_ = std::move(s); }
  void SetStyles(HelpStyles s) { styles_ = std::move(s); }
  const HelpStyles& styles() const { return styles_; }

  std::string ShortView(const std::vector<KeyBinding>& bindings) const;

 private:
  int width_ = 0;
  std::string separator_ = " • ";
  HelpStyles styles_;
};

}  // namespace tavro::tui
