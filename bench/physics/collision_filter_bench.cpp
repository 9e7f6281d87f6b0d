// The pair test: CollisionTest over the layer table against the library's
// stock group-and-mask test, over the same 4,096 word pairs (every layer
// and query, teams and modes, some groups). Goal: CollisionTest within 2x.
// Once as bare functions (the stock test is a pair of ANDs the compiler
// vectorises), and once more with the stock loop kept scalar, as the
// library runs it one pair per call; once as a pair cache asks it: the
// library's cache with no filter against one with the program's overlap
// filter, over proxies carrying the words, and again with the stock test
// behind a filter callback of its own (a virtual call per pair, as the
// program's filter has).
#include <btBulletCollisionCommon.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/physics/physics_bench_support.h"
#include "physics/collision_filter_bullet.h"

namespace {

constexpr int kFilterBenchPairs = 4096;

struct WordPair {
  u32 a, b;
};

// Deterministic words: index 0-30, team 0-12 with mode 0-3, one in eight
// with a group and part/link numbers.
std::vector<WordPair> MakeWordPairs() {
  std::vector<WordPair> pairs(kFilterBenchPairs);
  u32 state = 0x12345678u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto word = [&next] {
    u32 w = next() % 31u;
    w |= (next() % 13u) << 17;
    w |= (next() % 4u) << 15;
    if (next() % 8u == 0) w |= (1u + next() % 3u) << 21 | (next() % 4u) << 5 | (next() % 4u) << 10;
    return w;
  };
  for (WordPair& pair : pairs) pair = WordPair{word(), word()};
  return pairs;
}

bool StockGroupMaskTest(u32 a, u32 b) {
  const int groupA = CollisionWordGroupHalf(a), maskA = CollisionWordMaskHalf(a);
  const int groupB = CollisionWordGroupHalf(b), maskB = CollisionWordMaskHalf(b);
  return (groupA & maskB) != 0 && (groupB & maskA) != 0;
}

void BM_CollisionTestVersusStockGroupMask(benchmark::State& state) {
  EnsureBenchCollisionMatrix();
  const std::vector<WordPair> pairs = MakeWordPairs();
  const u32* table = GetCollisionMatrix();
  RunPairedBenchmark(
      state, kFilterBenchPairs,
      [&] {
        int accepted = 0;
        for (const WordPair& pair : pairs) accepted += CollisionTest(pair.a, pair.b, table) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
      },
      [&] {
        int accepted = 0;
        for (const WordPair& pair : pairs) accepted += StockGroupMaskTest(pair.a, pair.b) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
      });
}
BENCHMARK(BM_CollisionTestVersusStockGroupMask)->UseManualTime();

// The stock test's loop as scalar code, one pair after another: what the
// library's test costs where it is used, one pair per call from a pair
// cache or a broadphase. The loop above is the same source, but the
// compiler turns it into vector code that tests four pairs at once; a
// table look-up per word cannot be vectorised that way.
[[gnu::optimize("no-tree-vectorize")]] int CountStockScalar(const std::vector<WordPair>& pairs) {
  int accepted = 0;
  for (const WordPair& pair : pairs) accepted += StockGroupMaskTest(pair.a, pair.b) ? 1 : 0;
  return accepted;
}

void BM_CollisionTestVersusScalarStockGroupMask(benchmark::State& state) {
  EnsureBenchCollisionMatrix();
  const std::vector<WordPair> pairs = MakeWordPairs();
  const u32* table = GetCollisionMatrix();
  RunPairedBenchmark(
      state, kFilterBenchPairs,
      [&] {
        int accepted = 0;
        for (const WordPair& pair : pairs) accepted += CollisionTest(pair.a, pair.b, table) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
      },
      [&] { benchmark::DoNotOptimize(CountStockScalar(pairs)); });
}
BENCHMARK(BM_CollisionTestVersusScalarStockGroupMask)->UseManualTime();

// The stock test as a filter callback, the way a program with a filter of
// its own meets the pair cache: a virtual call per pair on both sides.
struct StockGroupMaskCallback : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override {
    return (proxy0->m_collisionFilterGroup & proxy1->m_collisionFilterMask) != 0 &&
           (proxy1->m_collisionFilterGroup & proxy0->m_collisionFilterMask) != 0;
  }
};

void BM_OverlapFilterVersusStockPairCacheTest(benchmark::State& state) {
  EnsureBenchCollisionMatrix();
  const std::vector<WordPair> pairs = MakeWordPairs();
  std::vector<btBroadphaseProxy> proxies;
  proxies.reserve(pairs.size() * 2);
  for (const WordPair& pair : pairs) {
    for (u32 word : {pair.a, pair.b})
      proxies.emplace_back(btVector3(0, 0, 0), btVector3(0, 0, 0), nullptr, CollisionWordGroupHalf(word),
                           CollisionWordMaskHalf(word));
  }
  btHashedOverlappingPairCache ours;
  ours.setOverlapFilterCallback(&GetCollisionOverlapFilter());
  btHashedOverlappingPairCache stock;
  auto run = [&](btHashedOverlappingPairCache& cache) {
    int accepted = 0;
    for (size_t i = 0; i < proxies.size(); i += 2)
      accepted += cache.needsBroadphaseCollision(&proxies[i], &proxies[i + 1]) ? 1 : 0;
    benchmark::DoNotOptimize(accepted);
  };
  // state.range(0) 1: the stock test through a callback of its own.
  StockGroupMaskCallback stockCallback;
  if (state.range(0) == 1) stock.setOverlapFilterCallback(&stockCallback);
  RunPairedBenchmark(state, kFilterBenchPairs, [&] { run(ours); }, [&] { run(stock); });
  state.SetLabel(state.range(0) == 1 ? "stock test as a filter callback" : "stock test inline in the cache");
}
BENCHMARK(BM_OverlapFilterVersusStockPairCacheTest)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
