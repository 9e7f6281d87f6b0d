// The local-light assignment of a frame: AssignLocalLights for 10,000
// objects among 256 point lights spread over the light grid's 1,024 units,
// through the frame's light grid (the quadtree), against a brute-force loop
// running the same staged sphere-box test of every light against every
// object. Both choose the same lights (counter "differences" is 0).
//
// BM_AssignLocalLightsOneThread: the grid on one thread; the aim is a ratio
// of at most 1/4, with no heap block while at most 32 candidates come back
// (counter "allocations", counted around the grid's runs).
// BM_AssignLocalLightsJobsOnTwoWorkers: the frame's own path, jobs of 64
// objects on a pool of 2 workers, against the same one-thread brute force.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "core/containers/quad_tree.h"
#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/lights/local_lights.h"
#include "render/scene/scene_frame.h"

namespace {

constexpr u32 kBenchLights = 256;
constexpr u32 kBenchObjects = 10000;

struct LightChoiceScene {
  LightChoiceScene() {
    std::mt19937 random(7);
    std::uniform_real_distribution<f32> place(-500.0f, 500.0f);
    std::uniform_real_distribution<f32> reach(4.0f, 20.0f);
    frame.cullingView.position = vec3(0, 0, 0);
    frame.ReserveLights(kBenchLights, 0);
    for (u32 i = 0; i < kBenchLights; ++i) {
      PointLightRecord light;
      light.position = {place(random), 0.0f, place(random)};
      light.outerRadius = reach(random);
      // Distinct orders: with equal keys the order examined would decide.
      light.secondaryOrder = s32((i * 7919u) % kBenchLights);
      frame.pointLights.PushBack(light);
    }
    frame.BuildLightTree();
    for (u32 i = 0; i < kBenchObjects; ++i) {
      StaticMeshSnapshot* object = frame.NewStaticMeshSnapshot();
      if (object == nullptr) break;  // the frame's memory is full: fewer objects
      const vec3 centre(place(random), 0.0f, place(random));
      object->worldBox = Box3(centre - vec3(2, 2, 2), centre + vec3(2, 2, 2));
      object->flags |= kSNAP_Blended;
      frame.staticMeshes.PushBack(object);
    }
  }
  // Every object pending again, as a new frame leaves it.
  void MarkPending() {
    for (StaticMeshSnapshot* object : frame.staticMeshes) object->flags |= kLIGHTS_Pending;
  }
  void BruteForce(std::vector<SnapshotLights>& out) {
    MarkPending();
    for (u32 i = 0; i < frame.staticMeshes.Count(); ++i) {
      AssignLocalLights(*frame.staticMeshes[i], frame.pointLights.Data(), kBenchLights, nullptr, 0, nullptr);
      out[i] = frame.staticMeshes[i]->lights;
    }
    benchmark::DoNotOptimize(out.data());
  }
  u32 Differences(const std::vector<SnapshotLights>& scan) const {
    u32 differences = 0;
    for (u32 i = 0; i < frame.staticMeshes.Count(); ++i)
      for (u32 k = 0; k < 4; ++k) differences += frame.staticMeshes[i]->lights.point[k] != scan[i].point[k];
    return differences;
  }

  SceneFrame frame;
};

void BM_AssignLocalLightsOneThread(benchmark::State& state) {
  LightChoiceScene scene;
  std::vector<SnapshotLights> scan(kBenchObjects);
  std::int64_t allocations = 0;
  u32 differences = 0;
  RunPairedBenchmark(
      state, kBenchObjects,
      [&] {
        scene.MarkPending();
        StartCountingAllocations();
        for (StaticMeshSnapshot* object : scene.frame.staticMeshes)
          AssignLocalLights(*object, scene.frame.pointLights.Data(), kBenchLights, nullptr, 0,
                            scene.frame.localLights.tree);
        const std::int64_t counted = StopCountingAllocations();
        allocations = counted < 0 || allocations < 0 ? -1 : allocations + counted;
        benchmark::ClobberMemory();
      },
      [&] {
        scene.BruteForce(scan);
        // The grid's answer of this round is compared after the last one.
      });
  // One more of each, in order, for the comparison.
  scene.MarkPending();
  for (StaticMeshSnapshot* object : scene.frame.staticMeshes)
    AssignLocalLights(*object, scene.frame.pointLights.Data(), kBenchLights, nullptr, 0, scene.frame.localLights.tree);
  std::vector<SnapshotLights> grid(kBenchObjects);
  for (u32 i = 0; i < scene.frame.staticMeshes.Count(); ++i) grid[i] = scene.frame.staticMeshes[i]->lights;
  scene.BruteForce(scan);
  for (u32 i = 0; i < scene.frame.staticMeshes.Count(); ++i)
    for (u32 k = 0; k < 4; ++k) differences += grid[i].point[k] != scan[i].point[k];
  state.counters["differences"] = differences;
  state.counters["allocations"] = double(allocations);
  state.SetLabel(AllocationVerdict(allocations));
}

void BM_AssignLocalLightsJobsOnTwoWorkers(benchmark::State& state) {
  LightChoiceScene scene;
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render", 6, 3);
  TaskDispatcher dispatcher(0, 0, 3, &pool);
  std::vector<SnapshotLights> scan(kBenchObjects);
  RunPairedBenchmark(
      state, kBenchObjects,
      [&] {
        scene.MarkPending();
        scene.frame.localLights.dispatcher = &dispatcher;
        scene.frame.ComputeLocalLights();
        dispatcher.Finish(true);
        benchmark::ClobberMemory();
      },
      [&] { scene.BruteForce(scan); });
  scene.MarkPending();
  scene.frame.ComputeLocalLights();
  dispatcher.Finish(true);
  std::vector<SnapshotLights> jobs(kBenchObjects);
  for (u32 i = 0; i < scene.frame.staticMeshes.Count(); ++i) jobs[i] = scene.frame.staticMeshes[i]->lights;
  scene.BruteForce(scan);
  u32 differences = 0;
  for (u32 i = 0; i < scene.frame.staticMeshes.Count(); ++i)
    for (u32 k = 0; k < 4; ++k) differences += jobs[i].point[k] != scan[i].point[k];
  state.counters["differences"] = differences;
  state.counters["jobs"] = scene.frame.localLights.JobCount();
  scene.frame.localLights.dispatcher = nullptr;
}

}  // namespace

BENCHMARK(BM_AssignLocalLightsOneThread)->UseManualTime()->Iterations(20);
BENCHMARK(BM_AssignLocalLightsJobsOnTwoWorkers)->UseManualTime()->Iterations(20);
