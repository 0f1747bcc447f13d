#pragma once

// The shape of a model: Init gives the first command, Update takes one message and
// changes the model in place, returning a command; View draws the current state.
// Widgets and screens are plain values with these three operations; the Program runs
// the root through this interface.

#include <string>
#include <utility>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace tavro::tui {

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() const = 0;
};

// Runs any value with the three operations as a Model (a widget, a test model).
template <typename T>
class ValueModel final : public Model {
 public:
  explicit ValueModel(T value) : value_(std::move(value)) {}
  Cmd Init() override { return value_.Init(); }
  Cmd Update(const Msg& msg) override { return value_.Update(msg); }
  std::string View() const override { return value_.View(); }

  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  T value_;
};

}  // namespace tavro::tui
