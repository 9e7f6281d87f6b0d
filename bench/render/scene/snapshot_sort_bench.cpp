// Sorting a draw list by its snapshots' keys against std::stable_sort of the
// same pointers, on 100, 1,000 and 10,000 distinct keys in a shuffled order.
// The aim is a ratio within 1.2 (the same order either way: the keys are
// distinct).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/snapshot_sort.h"

namespace {

void BM_SortSnapshotsByKey(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  std::vector<RenderSnapshot> snapshots(count);
  for (size_t i = 0; i < count; ++i) snapshots[i].sortKey = s64(i) * 16384 + 7;
  std::vector<RenderSnapshot*> shuffled;
  for (RenderSnapshot& snapshot : snapshots) shuffled.push_back(&snapshot);
  std::mt19937 random(11);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<RenderSnapshot*> ours, theirs, scratch(count + 1);
  RunPairedBenchmark(
      state, double(count),
      [&] {
        ours = shuffled;
        SortSnapshotsByKey(ours.data(), u32(count), scratch.data());
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        theirs = shuffled;
        std::stable_sort(theirs.begin(), theirs.end(),
                         [](const RenderSnapshot* a, const RenderSnapshot* b) { return a->sortKey < b->sortKey; });
        benchmark::DoNotOptimize(theirs.data());
      });
  if (ours != theirs) state.SkipWithError("the two sorts disagree");
}
BENCHMARK(BM_SortSnapshotsByKey)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

}  // namespace
