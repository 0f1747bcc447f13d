/*
 * Builds Cmd values. Each factory fills a new immutable Impl with its kind and parts, so copies of
 * a command share it, and a null Impl is the none command. The free functions wrap the factories;
 * Batch drops empty commands first.
 */
#include "tui/cmd.hpp"

namespace tavro::tui {

namespace {

const Cmd::Fn& EmptyFn() {
  static const Cmd::Fn fn;
  return fn;
}

const std::vector<Cmd>& EmptyChildren() {
  static const std::vector<Cmd> children;
  return children;
}

}  // namespace

Cmd Cmd::MakeTask(Fn fn) {
  // An empty function gives the none command, not a task with nothing to run.
  if (!fn) return {};
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::kTask;
  impl->fn = std::move(fn);
  Cmd c;
  c.impl_ = std::move(impl);
  return c;
}

Cmd Cmd::MakeEmit(Msg msg) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::kTask;
  // The message is kept twice: copied into the function for runners that call fn(), and in emitted
  // so a runner can use it without calling anything.
  impl->fn = [msg] { return msg; };
  impl->emitted = std::move(msg);
  impl->has_emitted = true;
  Cmd c;
  c.impl_ = std::move(impl);
  return c;
}

Cmd Cmd::MakeTimer(Duration delay, Fn fn) {
  if (!fn) return {};
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::kTimer;
  impl->fn = std::move(fn);
  // A negative delay is clamped, so -5 ms fires like 0.
  impl->delay = delay < Duration::zero() ? Duration::zero() : delay;
  Cmd c;
  c.impl_ = std::move(impl);
  return c;
}

Cmd Cmd::MakeBatch(std::vector<Cmd> cmds) {
  auto impl = std::make_shared<Impl>();
  impl->kind = Kind::kBatch;
  impl->children = std::move(cmds);
  Cmd c;
  c.impl_ = std::move(impl);
  return c;
}

Cmd Cmd::MakeQuit() {
  // Built once and shared by every quit command, since it carries nothing but its kind.
  static const auto impl = [] {
    auto i = std::make_shared<Impl>();
    i->kind = Kind::kQuit;
    return i;
  }();
  Cmd c;
  c.impl_ = impl;
  return c;
}

const Cmd::Fn& Cmd::fn() const { return impl_ ? impl_->fn : EmptyFn(); }

const std::vector<Cmd>& Cmd::children() const { return impl_ ? impl_->children : EmptyChildren(); }

Cmd Task(Cmd::Fn fn) { return Cmd::MakeTask(std::move(fn)); }
Cmd Emit(Msg msg) { return Cmd::MakeEmit(std::move(msg)); }
Cmd Tick(Cmd::Duration delay, Cmd::Fn fn) { return Cmd::MakeTimer(delay, std::move(fn)); }
Cmd Quit() { return Cmd::MakeQuit(); }

Cmd Println(std::string text) { return Cmd::MakeEmit(PrintAboveMsg{std::move(text)}); }

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  kept.reserve(cmds.size());
  for (auto& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return {};
  if (kept.size() == 1) return std::move(kept[0]);
  return Cmd::MakeBatch(std::move(kept));
}

}  // namespace tavro::tui
