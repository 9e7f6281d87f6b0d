// Reading world positions of attached transforms: 4,096 chains in which a
// leaf hangs below 1 to 8 ancestors. Each round first moves a tenth of the
// roots (a different tenth each round), then reads the world position of
// every leaf.
//
// Compared, alternately in one benchmark (the ratio counter is ours over
// the baseline): CoTransform::GetWorldPosition, which refreshes only the
// chains that moved and answers the others from their caches, against
// composing each chain with Transform::Combine from its root on every read,
// as a transform without a cache would. Each side has its own chains. The
// cached side must also allocate nothing: the engine's memory-tag
// statistics are read around its rounds.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/core/live_blocks.h"
#include "bench/core/paired_bench.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/memory/memory.h"
#include "object/entity/co_transform.h"

namespace {

constexpr int kChains = 4096;

struct Chains {
  explicit Chains(int depth) {
    nodes.reserve(size_t(kChains) * size_t(depth + 1));
    for (int c = 0; c < kChains; ++c) {
      CoTransform* parent = nullptr;
      for (int d = 0; d <= depth; ++d) {
        auto* t = new CoTransform();
        Transform local;
        local.position = vec3(f32(c % 17), f32(d), 1.0f);
        local.rotation = quat::FromAxisAngle({vec3(0, 1, 0), f32(10 * d + c % 7)});
        if (parent != nullptr)
          t->SetParent(parent, &local);
        else
          t->SetLocalTransform(local.position, local.rotation);
        nodes.push_back(t);
        parent = t;
      }
      roots.push_back(nodes[nodes.size() - 1 - size_t(depth)]);
      leaves.push_back(parent);
    }
  }
  ~Chains() {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) delete *it;
  }
  void MoveRoots() {
    for (size_t i = size_t(round % 10); i < roots.size(); i += 10) {
      vec3 p = roots[i]->GetLocalPosition();
      p.y += 0.25f;
      roots[i]->SetLocalPosition(p);
    }
    ++round;
  }
  std::vector<CoTransform*> nodes;
  std::vector<CoTransform*> roots;
  std::vector<CoTransform*> leaves;
  int round = 0;
};

// The chain composed from its root on every read.
vec3 ComposedWorldPosition(const CoTransform* leaf) {
  const CoTransform* chain[16];
  int n = 0;
  for (const CoTransform* t = leaf; t != nullptr && n < 16; t = t->GetParent()) chain[n++] = t;
  Transform world;
  world.position = chain[n - 1]->GetLocalPosition();
  world.rotation = chain[n - 1]->GetLocalRotation();
  for (int i = n - 2; i >= 0; --i) {
    Transform local;
    local.position = chain[i]->GetLocalPosition();
    local.rotation = chain[i]->GetLocalRotation();
    world = Transform::Combine(world, local);
  }
  return world.position;
}

void BM_WorldPosition_CachedVsComposed(benchmark::State& state) {
  Chains cached(int(state.range(0)));
  Chains composed(int(state.range(0)));
  f32 sum = 0;
  s64 blocksAdded = 0;
  RunPairedBenchmark(
      state, kChains,
      [&] {
        const s64 before = LiveMemoryBlocks();
        cached.MoveRoots();
        for (CoTransform* leaf : cached.leaves) sum += leaf->GetWorldPosition().x;
        blocksAdded += LiveMemoryBlocks() - before;
      },
      [&] {
        composed.MoveRoots();
        for (CoTransform* leaf : composed.leaves) sum += ComposedWorldPosition(leaf).x;
      });
  benchmark::DoNotOptimize(sum);
  state.counters["blocks_added"] = double(blocksAdded);
}

BENCHMARK(BM_WorldPosition_CachedVsComposed)->DenseRange(1, 8)->UseManualTime();

}  // namespace
