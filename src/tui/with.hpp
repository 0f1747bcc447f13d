#pragma once

// The chained setters of the UI layer's value types (`Style`, `FormField`) never change
// the value they are called on; each returns a changed copy made here.

#include <utility>

namespace tavro::tui {

template <typename T, typename F>
T With(const T& value, F&& change) {
  T copy = value;
  std::forward<F>(change)(copy);
  return copy;
}

}  // namespace tavro::tui
