/*
 * Installs an alternate signal stack on the constructing thread unless one is already enabled
 * there, and the destructor disables it only when this object installed it.
 */
#include "tui/signal_stack.hpp"

#include <signal.h>

#include <algorithm>
#include <cstddef>

namespace tavro::tui {
namespace {

constexpr std::size_t kStackBytes = 64 * 1024;

}  // namespace

AltSignalStack::AltSignalStack() {
  stack_t current{};
  // A null new stack makes sigaltstack only report the current one; when that one is enabled,
  // memory_ stays empty and the destructor does nothing.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  const std::size_t size = std::max<std::size_t>(kStackBytes, SIGSTKSZ);
  auto memory = std::make_unique<char[]>(size);
  stack_t ours{};
  ours.ss_sp = memory.get();
  ours.ss_size = size;
  if (::sigaltstack(&ours, nullptr) == 0) memory_ = std::move(memory);
}

AltSignalStack::~AltSignalStack() {
  if (!memory_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&off, nullptr);
}

}  // namespace tavro::tui
