/*
 * Implements the Run Flow form: three inputs for the URL, the flows file and the flow name, filled
 * in advance from the given defaults and "login". Update resizes the inputs, handles esc, ctrl+c
 * and the focus keys, submits on enter in the last field, and passes every other message to all
 * inputs. Submit checks the trimmed values in order and either sets a single error or emits
 * flowConfigEnteredMsg; nothing is saved here.
 */
#include "cli/screens/flow_entry.hpp"

#include <vector>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/screens/entry_form_style.hpp"

namespace tavro::cli {
namespace {

// The order matches kURL, kFlowPath and kFlowName.
constexpr EntryFieldSpec kInputs[] = {
    {"Target URL:", "http://localhost:8080", 200},
    {"Flow File Path:", "./flows.yml or /path/to/flows.yml", 300},
    {"Flow Name:", "login", 100},
};
constexpr int kFlowInputWidth = 60;

}  // namespace

FlowEntryModel::FlowEntryModel(const std::string& defaultURL, const std::string& defaultFlowPath) {
  for (int i = 0; i < 3; ++i) {
    inputs_[i].SetPlaceholder(kInputs[i].placeholder);
    inputs_[i].SetCharLimit(kInputs[i].limit);
    inputs_[i].SetWidth(kFlowInputWidth);
  }
  inputs_[kURL].SetValue(defaultURL);
  inputs_[kFlowPath].SetValue(defaultFlowPath);
  // The default flow name is the same as its placeholder.
  inputs_[kFlowName].SetValue("login");
  (void)inputs_[kURL].Focus();  // Init starts the blinking
}

FlowEntryModel NewFlowEntryModel(const std::string& defaultURL, const std::string& defaultFlowPath) {
  return FlowEntryModel(defaultURL, defaultFlowPath);
}

tui::Cmd FlowEntryModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    for (auto& input : inputs_) input.SetWidth(EntryInputWidth(kFlowInputWidth, width_));
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste) {
    const std::string& k = key->text;
    if (k == "esc") return tui::Emit(NavigateMsg{ViewVMInfo});
    if (k == "ctrl+c") return tui::Quit();
    // Enter submits only from the flow name; in the other fields it falls through to the next line
    // and moves focus forward.
    if (k == "enter" && focusIndex_ == kFlowName) return Submit();
    if (k == "up" || k == "shift+tab") return MoveFocus(-1);
    if (k == "tab" || k == "down" || k == "enter") return MoveFocus(+1);
  }
  // Only keys clear the error, pasted ones included; blink ticks and other messages leave it in
  // place.
  if (msg.Is<tui::KeyMsg>()) err_.clear();
  std::vector<tui::Cmd> cmds;
  for (auto& input : inputs_) cmds.push_back(input.Update(msg));
  return tui::Batch(std::move(cmds));
}

tui::Cmd FlowEntryModel::MoveFocus(int delta) {
  const int n = static_cast<int>(inputs_.size());
  // With focus 2 and delta +1, (2 + 1 + 3) % 3 = 0, so focus wraps to the URL.
  focusIndex_ = (focusIndex_ + delta + n) % n;
  std::vector<tui::Cmd> cmds;
  for (int i = 0; i < n; ++i) {
    if (i == focusIndex_) {
      cmds.push_back(inputs_[i].Focus());
    } else {
      inputs_[i].Blur();
    }
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd FlowEntryModel::Submit() {
  const std::string url = base::Trim(inputs_[kURL].Value());
  const std::string flow_path = base::Trim(inputs_[kFlowPath].Value());
  const std::string flow_name = base::Trim(inputs_[kFlowName].Value());
  if (url.empty()) {
    err_ = "URL is required";
  } else if (!url.starts_with("http://") && !url.starts_with("https://")) {
    err_ = "URL must start with http:// or https://";
  } else if (flow_path.empty()) {
    err_ = "Flow file path is required";
  } else if (flow_name.empty()) {
    err_ = "Flow name is required";
  } else {
    // The trimmed values are emitted, not the raw input.
    return tui::Emit(flowConfigEnteredMsg{url, flow_path, flow_name});
  }
  return {};
}

std::string FlowEntryModel::View() const {
  EntryForm form{.title = "Run Flow Configuration",
                 .focus = focusIndex_,
                 .err = err_,
                 .help = {"tab/shift+tab: navigate", "enter: submit", "esc: back"}};
  for (int i = 0; i < 3; ++i) form.fields.push_back({kInputs[i].label, inputs_[i].View()});
  return EntryFormView(form, width_, height_);
}

}  // namespace tavro::cli
