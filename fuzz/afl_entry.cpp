// The entry points AFL++'s libAFLDriver calls, and the coverage it reads.
//
// The target is named by TAVRO_FUZZ_TARGET. Coverage comes from gcc's
// -fsanitize-coverage=trace-pc: every basic block of our code calls the function below,
// which counts the edge from the previous block in AFL's shared map. (AFL++'s own gcc
// plugin would do the same, but it refuses a compiler of another Debian revision than
// the one it was built with.)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"

extern "C" {

extern std::uint8_t* __afl_area_ptr;

[[gnu::no_sanitize_coverage, gnu::no_sanitize("address", "undefined")]] void __sanitizer_cov_trace_pc() {
  static thread_local std::uintptr_t previous = 0;
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t current = ((pc >> 4) ^ (pc << 8)) & 0xFFFF;
  __afl_area_ptr[current ^ previous]++;
  previous = current >> 1;
}

namespace {
tavro::fuzz::TargetFn g_target = nullptr;
}

int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("TAVRO_FUZZ_TARGET");
  const auto& targets = tavro::fuzz::Targets();
  const auto found = name != nullptr ? targets.find(name) : targets.end();
  if (found == targets.end()) {
    std::fprintf(stderr, "set TAVRO_FUZZ_TARGET to one of:");
    for (const auto& [known, fn] : targets) std::fprintf(stderr, " %s", known.c_str());
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  g_target = found->second;
  return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_target(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

}  // extern "C"
