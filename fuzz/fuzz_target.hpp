#pragma once

// Fuzz targets: functions that take any bytes and must neither crash nor break the
// property they check. One executable holds them all; a target is chosen by name (the
// smoke driver's first argument, or TAVRO_FUZZ_TARGET under afl-fuzz).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tavro::fuzz {

using TargetFn = void (*)(std::string_view data);

std::map<std::string, TargetFn>& Targets();

struct Register {
  Register(const char* name, TargetFn fn) { Targets()[name] = fn; }
};

// A broken property: prints `what` and aborts, which the fuzzer records as a crash.
[[noreturn]] void Fail(std::string_view what);
inline void Check(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

// A private temporary HOME for the whole run, set in the environment on first use (on
// /dev/shm where there is one, so file-writing targets do not wait for a disk).
const std::string& FuzzHome();

// Takes an input apart: single bytes for choices, pieces up to a separator byte.
class Input {
 public:
  explicit Input(std::string_view data) : data_(data) {}
  bool Empty() const { return data_.empty(); }
  // The next byte (0 once the input is used up).
  std::uint8_t Byte();
  // Everything up to the next `separator` (which is dropped), or the rest.
  std::string_view Piece(char separator = '\0');
  std::string_view Rest();

 private:
  std::string_view data_;
};

}  // namespace tavro::fuzz

#define TAVRO_FUZZ_TARGET(name)                                                          \
  static void FuzzTarget_##name(std::string_view data);                                  \
  [[maybe_unused]] static const ::tavro::fuzz::Register kFuzzRegister_##name(#name,      \
                                                                            &FuzzTarget_##name); \
  static void FuzzTarget_##name(std::string_view data)
