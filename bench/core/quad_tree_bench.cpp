// QuadTree queries against a brute-force scan of the same 10,000 items, in
// the same run: circles and squares covering about 1% of the tree's area
// (the goal: a ratio of at most 0.1, ten times faster). The tree's answer is
// a superset (whole loose nodes), the scan's the exact set. The tree is 1,024
// units wide with depth 5 (leaf cells of 32 units, about ten items each);
// deeper trees for items this dense visit many more nodes per query. Also
// the cost of UpdateItem for items that move a little each frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/containers/quad_tree.h"

namespace {

constexpr int kQuadBenchItems = 10000;
constexpr int kQuadBenchQueries = 64;
constexpr f32 kQuadBenchSize = 1024;

struct QuadBenchItem {
  f32 x, y, r;
  u16 node;
};

struct QuadBenchWorld {
  QuadTree tree{kMEMTAG_SceneGraph, 0, 0, kQuadBenchSize, 5};
  std::vector<QuadBenchItem> items;
  std::vector<f32> qx, qy;
  Array<void*> out;
  std::vector<void*> exact;

  QuadBenchWorld() : items(kQuadBenchItems) {
    std::mt19937 random(1110);
    std::uniform_real_distribution<f32> position(0, kQuadBenchSize), radius(0.5f, 2);
    for (QuadBenchItem& it : items) {
      it.x = position(random);
      it.y = position(random);
      it.r = radius(random);
      it.node = tree.UpdateItem(it.x, it.y, &it, it.r, QuadTree::kNoNode);
    }
    for (int i = 0; i < kQuadBenchQueries; ++i) {
      qx.push_back(position(random));
      qy.push_back(position(random));
    }
    out.Reserve(4096);
    exact.reserve(4096);
  }
};

// 1% of the area: π·r² = 0.01·size².
const f32 kQuadBenchCircle = std::sqrt(0.01f * kQuadBenchSize * kQuadBenchSize / 3.14159265f);
const f32 kQuadBenchSquare = 0.1f * kQuadBenchSize;

void BM_QuadTreeQueryCircle_vs_scan(benchmark::State& state) {
  QuadBenchWorld w;
  size_t found = 0;
  RunPairedBenchmark(
      state, kQuadBenchQueries,
      [&] {
        for (int q = 0; q < kQuadBenchQueries; ++q) {
          w.out.SetCount(0);
          found += w.tree.QueryCircle(w.qx[q], w.qy[q], kQuadBenchCircle, w.out);
        }
      },
      [&] {
        for (int q = 0; q < kQuadBenchQueries; ++q) {
          w.exact.clear();
          for (QuadBenchItem& it : w.items) {
            const f32 dx = it.x - w.qx[q], dy = it.y - w.qy[q], reach = it.r + kQuadBenchCircle;
            if (dx * dx + dy * dy <= reach * reach) w.exact.push_back(&it);
          }
          found += w.exact.size();
        }
      });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_QuadTreeQueryCircle_vs_scan)->UseManualTime();

void BM_QuadTreeQueryRect_vs_scan(benchmark::State& state) {
  QuadBenchWorld w;
  size_t found = 0;
  RunPairedBenchmark(
      state, kQuadBenchQueries,
      [&] {
        for (int q = 0; q < kQuadBenchQueries; ++q) {
          w.out.SetCount(0);
          found += w.tree.QueryRect(w.qx[q], w.qy[q], w.qx[q] + kQuadBenchSquare, w.qy[q] + kQuadBenchSquare, w.out);
        }
      },
      [&] {
        for (int q = 0; q < kQuadBenchQueries; ++q) {
          w.exact.clear();
          const f32 x0 = w.qx[q], y0 = w.qy[q], x1 = x0 + kQuadBenchSquare, y1 = y0 + kQuadBenchSquare;
          for (QuadBenchItem& it : w.items)
            if (it.x + it.r >= x0 && it.x - it.r <= x1 && it.y + it.r >= y0 && it.y - it.r <= y1) w.exact.push_back(&it);
          found += w.exact.size();
        }
      });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_QuadTreeQueryRect_vs_scan)->UseManualTime();

// Every item moves by up to half a unit per frame, as walking entities do.
void BM_QuadTreeUpdateMovingItems(benchmark::State& state) {
  QuadBenchWorld w;
  std::mt19937 random(5);
  std::uniform_real_distribution<f32> step(-0.5f, 0.5f);
  std::vector<f32> dx(kQuadBenchItems), dy(kQuadBenchItems);
  for (int i = 0; i < kQuadBenchItems; ++i) {
    dx[i] = step(random);
    dy[i] = step(random);
  }
  int frame = 0;
  for (auto _ : state) {
    const f32 sign = (frame++ / 50) % 2 ? -1.0f : 1.0f;  // back and forth, staying in the tree
    for (int i = 0; i < kQuadBenchItems; ++i) {
      QuadBenchItem& it = w.items[i];
      it.x += sign * dx[i];
      it.y += sign * dy[i];
      it.node = w.tree.UpdateItem(it.x, it.y, &it, it.r, it.node);
    }
  }
  state.counters["ns_per_update"] =
      benchmark::Counter(double(state.iterations()) * kQuadBenchItems, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QuadTreeUpdateMovingItems);

}  // namespace
