/*
 * Builds frame sets and drives a spinner whose animation is a chain of tick messages. Tick emits
 * one tick with tag 0, which passes the tag check. Each tick that Update accepts advances the
 * frame, bumps tag_ and schedules the next tick after the interval, so only the newest chain keeps
 * matching.
 */
#include "tui/widgets/spinner.hpp"

#include <atomic>

namespace tavro::tui {

namespace {
// Shared by every spinner so that each gets its own id; it is atomic, so spinners made on
// different threads still differ.
std::atomic<int> g_last_spinner_id{0};
}

SpinnerFrames DotSpinner() {
  return {{"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100)};
}

SpinnerFrames LineSpinner() { return {{"|", "/", "-", "\\"}, std::chrono::milliseconds(100)}; }

SpinnerFrames MiniDotSpinner() {
  return {{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}, std::chrono::milliseconds(80)};
}

Spinner::Spinner(SpinnerFrames frames) : id_(++g_last_spinner_id), frames_(std::move(frames)) {
  // An empty set gets one empty frame, so Frame's index stays valid.
  if (frames_.frames.empty()) frames_.frames.emplace_back();
}

void Spinner::SetFrames(SpinnerFrames frames) {
  frames_ = std::move(frames);
  if (frames_.frames.empty()) frames_.frames.emplace_back();
  frame_ = 0;
}

Cmd Spinner::Tick() const { return Emit(SpinnerTickMsg{id_, tag_}); }

Cmd Spinner::Update(const Msg& msg) {
  const auto* tick = msg.As<SpinnerTickMsg>();
  if (tick == nullptr || tick->id != id_) return {};
  // A tick of an older chain: another chain carries this spinner already.
  if (tick->tag > 0 && tick->tag != tag_) return {};
  frame_ = (frame_ + 1) % frames_.frames.size();
  const int id = id_;
  // The next tick carries this tag. A later tag-0 tick also re-tags, so the older chain's pending
  // tick stops matching.
  const int tag = ++tag_;
  return tui::Tick(frames_.interval, [id, tag] { return Msg(SpinnerTickMsg{id, tag}); });
}

const std::string& Spinner::Frame() const { return frames_.frames[frame_]; }

std::string Spinner::View() const { return style_.Render(Frame()); }

}  // namespace tavro::tui
