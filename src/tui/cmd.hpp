#pragma once

// Commands: work a model asks for by returning it from Init or Update. A command is a
// small copyable value of one of five kinds:
//
//   none   the default; nothing to do (tests it with `if (cmd)`)
//   task   a function run on a worker thread; its result Msg is delivered to Update
//   timer  fires once after a delay on the event loop's timer heap (no thread of its
//          own); its function runs on the loop and must not block
//   batch  commands run side by side, results in whatever order they finish
//   quit   ends the program after the current message
//
// The event loop runs commands; the headless driver runs them synchronously or collects
// them, so a command's kind and parts can be inspected.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tui/msg.hpp"

namespace tavro::tui {

class Cmd {
 public:
  enum class Kind { kNone, kTask, kTimer, kBatch, kQuit };
  using Duration = std::chrono::steady_clock::duration;
  using Fn = std::function<Msg()>;

  Cmd() = default;

  static Cmd MakeTask(Fn fn);
  static Cmd MakeTimer(Duration delay, Fn fn);
  static Cmd MakeBatch(std::vector<Cmd> cmds);
  static Cmd MakeQuit();
  // A task whose result is known now: the event loop delivers it without a thread hop.
  static Cmd MakeEmit(Msg msg);

  Kind kind() const { return impl_ ? impl_->kind : Kind::kNone; }
  explicit operator bool() const { return impl_ != nullptr; }

  // Task and timer: the function that makes the message (for an emitted message, one
  // that returns it).
  const Fn& fn() const;
  // Timer: the delay.
  Duration delay() const { return impl_ ? impl_->delay : Duration::zero(); }
  // Batch: its commands (never empty ones).
  const std::vector<Cmd>& children() const;
  // Emitted message: the message, known without running anything; else null.
  const Msg* emitted() const { return impl_ && impl_->has_emitted ? &impl_->emitted : nullptr; }

 private:
  struct Impl {
    Kind kind = Kind::kNone;
    Fn fn;
    Duration delay{};
    std::vector<Cmd> children;
    Msg emitted;
    bool has_emitted = false;
  };
  std::shared_ptr<const Impl> impl_;
};

// Runs `fn` on a worker thread; its result goes to Update.
Cmd Task(Cmd::Fn fn);
// Delivers `msg` to Update as soon as the current message is done.
Cmd Emit(Msg msg);
// Fires once after `delay`; `fn` runs on the event loop and makes the message.
Cmd Tick(Cmd::Duration delay, Cmd::Fn fn);
// Ends the program.
Cmd Quit();
// Prints `text` above the frame (PrintAboveMsg).
Cmd Println(std::string text);

// Prints above the frame from any thread, for work that must report while it runs
// (a task yields only one message, at its end). Empty: the lines are dropped.
using LinePrinter = std::function<void(std::string text)>;

// Delivers a message to the model from any thread, for work that runs beside the loop
// rather than as a command (a task that reports now and then, for as long as it lives).
// Empty: the messages are dropped.
using MsgSender = std::function<void(Msg msg)>;

// Commands run side by side. Empty commands are dropped; a single remaining command is
// returned as it is, and none at all gives the empty command.
Cmd Batch(std::vector<Cmd> cmds);
template <typename... Cmds>
Cmd Batch(Cmd first, Cmds... rest) {
  return Batch(std::vector<Cmd>{std::move(first), std::move(rest)...});
}

}  // namespace tavro::tui
