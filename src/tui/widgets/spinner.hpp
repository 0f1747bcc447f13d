#pragma once

// An animated spinner. Tick() starts it; every tick it receives advances one frame and
// returns the next tick. Ticks carry the spinner's id and a tag, so ticks meant for
// another spinner, and extra tick chains started by calling Tick() again, are ignored.

#include <chrono>
#include <string>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/style/style.hpp"

namespace tavro::tui {

struct SpinnerFrames {
  std::vector<std::string> frames;
  std::chrono::milliseconds interval{100};
};

// "⣾ " "⣽ " "⣻ " "⢿ " "⡿ " "⣟ " "⣯ " "⣷ " every 100 ms.
SpinnerFrames DotSpinner();
// "|" "/" "-" "\" every 100 ms.
SpinnerFrames LineSpinner();
// "⠋" "⠙" "⠹" "⠸" "⠼" "⠴" "⠦" "⠧" "⠇" "⠏" every 80 ms.
SpinnerFrames MiniDotSpinner();

struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

class Spinner {
 public:
  explicit Spinner(SpinnerFrames frames = DotSpinner());

  void SetFrames(SpinnerFrames frames);
  void SetStyle(Style style) { style_ = std::move(style); }
  const Style& GetStyle() const { return style_; }
  int ID() const { return id_; }

  // A tick now: starts (or keeps) the animation.
  Cmd Tick() const;
  Cmd Init() { return Tick(); }
  Cmd Update(const Msg& msg);
  // The current frame in the spinner's style.
  std::string View() const;
  // The current frame as it is.
  const std::string& Frame() const;

 private:
  int id_;
  int tag_ = 0;
  std::size_t frame_ = 0;
  SpinnerFrames frames_;
  Style style_;
};

}  // namespace tavro::tui
