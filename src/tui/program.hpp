#pragma once

// Runs a model in the terminal: one event-loop thread (the caller of Run) that polls the
// terminal and a wake-up pipe, decodes keys, turns SIGWINCH into WindowSizeMsg (also sent
// once at start), fires due timers from a heap, runs tasks on a cached pool of worker
// threads, calls Update one message at a time and draws View at most 60 times a second.
//
//   MyModel model;
//   tui::Program program(model);
//   if (auto r = program.Run(); !r) fmt::print("could not run program: {}\n", r.error());

#include <chrono>
#include <memory>

#include "base/result.hpp"
#include "tui/cmd.hpp"
#include "tui/model.hpp"
#include "tui/output.hpp"
#include "tui/terminal.hpp"

namespace tavro::tui {

struct ProgramOptions {
  // The terminal: keys are read from input_fd, frames written to output_fd.
  int input_fd = 0;
  int output_fd = 1;
  // When set, frames go to this sink and no terminal is needed or touched: keys are read
  // from input_fd as it is (-1 for none) and the size is `size`. For tests and benchmarks.
  OutputSink* output = nullptr;
  TerminalSize size{80, 24};
  // Restore the terminal on fatal signals and std::terminate, stop and continue with
  // SIGTSTP/SIGCONT, follow SIGWINCH. Only one program at a time may do so.
  bool handle_signals = true;
  int max_fps = 60;
};

class Program {
 public:
  explicit Program(Model& model, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until a quit command (or QuitMsg). Without a terminal on both sides (and no
  // sink in the options) fails at once, before touching anything. The final frame stays
  // on screen with the cursor below it and the terminal is restored.
  base::Result<void> Run();

  // Delivers `msg` to the model from any thread, before or during Run; after Run has
  // returned it is dropped.
  void Send(Msg msg);
  // Ends the program from any thread.
  void Quit() { Send(QuitMsg{}); }
  // Prints lines above the frame from any thread, in order with the frames; it may
  // outlive the Program (what it prints after Run has returned is dropped).
  LinePrinter Printer() const;
  // Send as a value that may outlive the Program (what it sends after Run is dropped).
  MsgSender Sender() const;

 private:
  struct Shared;
  struct Loop;

  Model& model_;
  ProgramOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavro::tui
