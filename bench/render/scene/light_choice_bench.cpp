// The per-snapshot light choice through the frame's light quadtree against
// the same choice scanning every light: 512 point lights spread over the
// tree's 1,024 units, 1,000 snapshot boxes among them. Both give the same
// lights; the aim is a ratio of at most 1/4.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/containers/quad_tree.h"
#include "core/memory/memory.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/lights/local_lights.h"
#include "render/scene/lights/snapshot_lights.h"

namespace {

constexpr u32 kBenchLights = 512;
constexpr u32 kBenchSnapshots = 1000;

void BM_LightChoiceQuadTreeVsScan(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_real_distribution<f32> place(-500.0f, 500.0f);
  std::uniform_real_distribution<f32> reach(4.0f, 20.0f);
  std::vector<PointLightRecord> lights(kBenchLights);
  QuadTree tree(kMEMTAG_SceneGraph, -512.0f, -512.0f, 1024.0f, 5);
  for (u32 i = 0; i < kBenchLights; ++i) {
    lights[i].position = {place(random), 0.0f, place(random)};
    lights[i].outerRadius = reach(random);
    tree.UpdateItem(lights[i].position.x, lights[i].position.z, reinterpret_cast<void*>(uintptr_t(i)),
                    lights[i].outerRadius, QuadTree::kNoNode);
  }
  std::vector<Box3> boxes(kBenchSnapshots);
  for (Box3& box : boxes) {
    const vec3 centre(place(random), 0.0f, place(random));
    box = Box3(centre - vec3(2, 2, 2), centre + vec3(2, 2, 2));
  }
  std::vector<SnapshotLights> fromTree(kBenchSnapshots), fromScan(kBenchSnapshots);
  Array<void*> scratch(kMEMTAG_Container);
  auto choose = [&](std::vector<SnapshotLights>& out, const QuadTree* index) {
    for (u32 i = 0; i < kBenchSnapshots; ++i) {
      out[i].needsUpdate = 1;
      ChooseSnapshotLights(out[i], boxes[i], lights.data(), kBenchLights, nullptr, 0, index, scratch);
    }
    benchmark::DoNotOptimize(out.data());
  };
  RunPairedBenchmark(
      state, kBenchSnapshots, [&] { choose(fromTree, &tree); }, [&] { choose(fromScan, nullptr); });
  u32 differences = 0;
  for (u32 i = 0; i < kBenchSnapshots; ++i)
    for (u32 k = 0; k < 4; ++k) differences += fromTree[i].point[k] != fromScan[i].point[k];
  state.counters["differences"] = differences;
}

}  // namespace

BENCHMARK(BM_LightChoiceQuadTreeVsScan)->UseManualTime()->Iterations(50);
