// Two measures of the level's render side.
//
// BM_ParticleSchedulingPass: one scheduling pass of the particle manager
// over 2,000 systems whose stand-in update does a fixed amount of work,
// spread over the "Render" pool's two workers in jobs of growing size,
// against updating the same systems one after another on the calling
// thread. The aim is a ratio (ours / inline) of at most 1/1.6 on two cores.
//
// BM_ObjectCacheBuild: building an object cache of 2,000 mesh and 2,000
// tree placements over a loaded mesh set, to the end (as many budgeted
// passes as it takes); counter placements_per_ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/core/paired_bench.h"
#include "bench/render/scene/loaded_mesh_set.h"
#include "core/threads/worker_pool.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/objects/object_data.h"

namespace {

constexpr u32 kParticleSystems = 2000;
constexpr u32 kPlacements = 2000;
constexpr int kWorkSteps = 4000;

ParticleSystemData g_particleData;

// The same few microseconds of dependent arithmetic for every system.
void FixedParticleWork(ParticleSystemInstance& system, f32 dt) {
  f32 x = dt;
  for (int i = 0; i < kWorkSteps; ++i) x = x * 0.999f + 0.25f;
  benchmark::DoNotOptimize(x);
  system.sortKey = u32(x);
}

void BM_ParticleSchedulingPass(benchmark::State& state) {
  RegisterParticleSystemType();
  std::unique_ptr<Rs_InstanceMgr> ownTable;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) {
    ownTable = std::make_unique<Rs_InstanceMgr>();
    table = ownTable.get();
  }
  const RsRef<ParticleSystemData> data = RsRef<ParticleSystemData>::FromRow(
      table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &g_particleData));
  SetParticleUpdateWork(&FixedParticleWork);
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render", 6, 3);
  ParticleManager* manager = ParticleManager::Create(&pool, 4, 1);
  for (u32 i = 0; i < kParticleSystems; ++i) manager->CreateSystem(data, mat4::Identity());
  Array<ParticleSystemInstance*>& systems = manager->GetSystems();
  const ParticleRandomTable random{manager->GetRandomTable(), ParticleManager::kRandomTableSize, 0};
  RunPairedBenchmark(
      state, double(kParticleSystems), [&] { manager->ScheduleUpdates(systems, 1.0f / 30.0f, false, true); },
      [&] {
        for (ParticleSystemInstance* system : systems) UpdateEmitter(*system, &g_particleData, 1.0f / 30.0f, random);
      });
  state.counters["systems"] = double(kParticleSystems);
  ParticleManager::Destroy();
  pool.Shutdown();
  SetParticleUpdateWork(nullptr);
}
BENCHMARK(BM_ParticleSchedulingPass)->UseManualTime()->Iterations(30);

// Object data placing one loaded mesh set as meshes and trees in a grid.
struct CacheScene {
  LoadedMeshSet resources;
  ObjectData data;

  CacheScene() {
    for (u32 i = 0; i < kPlacements; ++i) {
      const vec3 at(f32(i % 50) * 4.0f, 0.0f, f32(i / 50) * -4.0f);
      MeshPlacement& mesh = data.meshes[10][data.meshes[10].AddDefault(1)];
      PlaceObject(mesh.header, at, 1.0f, 1);
      mesh.meshSet = resources.set;
      TreePlacement& tree = data.trees[4][data.trees[4].AddDefault(1)];
      PlaceObject(tree.header, at, 1.5f, 1);
      tree.meshSet = resources.set;
    }
  }
};

void BM_ObjectCacheBuild(benchmark::State& state) {
  CacheScene scene;
  const s32 id[2] = {0, 0};
  double seconds = 0;
  u32 built = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto* cache = new ObjectCache(id, vec3(0, 0, 0), &scene.data, 1);
    while (!cache->Build()) {
    }
    const auto end = std::chrono::steady_clock::now();
    seconds += std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    built = cache->GetInstanceCount();
    cache->Release();
  }
  const double placements = double(state.iterations()) * 2.0 * kPlacements;
  state.counters["instances"] = double(built);
  state.counters["placements_per_ms"] = seconds > 0 ? placements / (seconds * 1000.0) : 0;
}
BENCHMARK(BM_ObjectCacheBuild)->UseManualTime()->Iterations(20);

}  // namespace
