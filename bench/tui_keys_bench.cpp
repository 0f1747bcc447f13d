// Key decoding throughput over a mix of typed text, UTF-8, control keys and escape
// sequences, read whole and read in small pieces (sequences split across reads).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/keys.hpp"

namespace {

using tavro::tui::KeyDecoder;
using tavro::tui::KeyMsg;

// Builds the test stream by appending the pieces in turn until it holds at least 64 KiB, so the
// last piece may run a few bytes past that size.
std::string Input() {
  const std::vector<std::string> pieces = {"hello world ", "é€😀", "\x1b[A", "\x1b[B", "\x1b[1;5C", "\x1bOP",
                                           "\r",           "\t",   "\x7f",  "\x03",  "\x1b" "b",     "\x1b[3~",
                                           "\x1b[200~pasted text\x1b[201~"};
  std::string s;
  for (std::size_t i = 0; s.size() < 64 * 1024; ++i) s += pieces[i % pieces.size()];
  return s;
}

void Decode(benchmark::State& state, std::size_t chunk) {
  const std::string input = Input();
  std::vector<KeyMsg> out;
  out.reserve(input.size());
  std::size_t keys = 0;
  for (auto _ : state) {
    // A fresh decoder for each iteration, so a sequence left unfinished by one run cannot carry
    // into the next.
    KeyDecoder d;
    out.clear();
    // Every feed gets the same timestamp, and Flush gets one kEscTimeout later, so only the Flush
    // sees that much time go by.
    const auto now = KeyDecoder::Clock::now();
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
      // substr cuts the last piece short at the end of the input; with chunk 5, a 6-byte sequence
      // like "\x1b[1;5C" is split across two feeds.
      d.Feed(std::string_view(input).substr(pos, chunk), now, out);
    }
    d.Flush(now + KeyDecoder::kEscTimeout, out);
    // keys adds up over all iterations, and kIsRate divides it by the elapsed time to give keys
    // per second.
    keys += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
}

void BM_DecodeWholeReads(benchmark::State& state) { Decode(state, 4096); }
void BM_DecodeSplitReads(benchmark::State& state) { Decode(state, 5); }

BENCHMARK(BM_DecodeWholeReads);
BENCHMARK(BM_DecodeSplitReads);

}  // namespace

BENCHMARK_MAIN();
