// The list's fuzzy filter over 10,000 items: applying a filter, and typing one (every key
// re-filters) followed by drawing the list.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"

namespace {

using namespace tavro::tui;

// The first word is i % 8 and the last is (i / 8) % 8, so i = 9 gives "bravo-simulator-9-bravo"
// and i = 10 gives "charlie-simulator-10-bravo".
std::vector<ItemPtr> Items(int n) {
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
  std::vector<ItemPtr> items;
  items.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    items.push_back(MakeItem(std::string(words[i % 8]) + "-simulator-" + std::to_string(i) + "-" + words[(i / 8) % 8],
                             "Type: web • Version: v" + std::to_string(i % 17)));
  }
  return items;
}

void BM_ApplyFilter10k(benchmark::State& state) {
  List list(Items(10000), NewDefaultDelegate(), 80, 20);
  // Patterns are applied in turn. No title or description contains a 'z', so "zzz" is the pattern
  // that can match no item.
  const char* patterns[] = {"sim", "dsim42", "echo-1", "zzz", "hotel99"};
  std::size_t i = 0;
  for (auto _ : state) {
    list.SetFilterText(patterns[i++ % 5]);
    benchmark::DoNotOptimize(list.VisibleCount());
  }
  // Each iteration is counted as all 10,000 items, since every pattern is checked against the
  // whole list.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_ApplyFilter10k)->Unit(benchmark::kMicrosecond);

void BM_TypeFilterAndDraw10k(benchmark::State& state) {
  const auto items = Items(10000);
  for (auto _ : state) {
    // Building the list is left out of the timing, so only opening the filter, typing five keys
    // and drawing after each one are measured.
    state.PauseTiming();
    List list(items, NewDefaultDelegate(), 80, 20);
    state.ResumeTiming();
    (void)list.Update(KeyMsg{"/"});
    for (const char* k : {"e", "c", "h", "o", "1"}) {
      (void)list.Update(KeyMsg{k});
      benchmark::DoNotOptimize(list.View());
    }
    (void)list.Update(KeyMsg{"enter"});
  }
}
BENCHMARK(BM_TypeFilterAndDraw10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
