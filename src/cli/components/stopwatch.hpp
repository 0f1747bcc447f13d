#pragma once

// Elapsed time counted by ticks: a running stopwatch adds one Interval per tick it
// accepts, so the time the event loop spends between ticks is not counted.
//
// Start and Stop change nothing themselves; they return commands whose messages do it
// when they come back through Update. A screen holding a stopwatch therefore passes
// StartStopMsg, ResetMsg and TickMsg to the stopwatch's Update and keeps the result.

#include <chrono>
#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace tavro::cli {

struct StartStopMsg {
  int ID = 0;
  bool Running = false;
};

struct ResetMsg {
  int ID = 0;
};

// `tag` numbers the ticks of one chain, so a second chain's ticks are dropped.
struct TickMsg {
  int ID = 0;
  int tag = 0;
};

// A new stopwatch identity, unique in the process (the first is 1); safe from any thread.
int nextID();

class Stopwatch {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit Stopwatch(Duration interval);

  // The same as Start.
  tui::Cmd Init() const { return Start(); }
  // StartStopMsg (running) now, and the first tick after Interval.
  tui::Cmd Start() const;
  // StartStopMsg (stopped).
  tui::Cmd Stop() const;
  // Stop when running, else Start.
  tui::Cmd Toggle() const;
  // ResetMsg: the elapsed time goes back to 0 when it arrives.
  tui::Cmd Reset() const;

  tui::Cmd Update(const tui::Msg& msg);
  // "12.3s" under a minute, else "1m 5.0s".
  std::string View() const;

  int ID() const { return id_; }
  bool Running() const { return running_; }
  Duration Elapsed() const { return d_; }

  // Time between ticks.
  Duration Interval;

 private:
  tui::Cmd TickAfterInterval() const;

  Duration d_{0};
  int id_ = 0;
  int tag_ = 0;
  bool running_ = false;
};

// A stopwatch ticking every 10 ms.
Stopwatch NewStopwatch();
Stopwatch NewStopwatchWithInterval(Stopwatch::Duration interval);

}  // namespace tavro::cli
