// Two measures of the level's render side.
//
// BM_ParticleSchedulingPass: one scheduling pass of the particle manager
// over 2,000 systems in a steady state (an endless emitter whose particles
// die as fast as new ones come, so every pass does the same work), spread
// over the "Render" pool's two workers in jobs of growing size, against
// updating the same systems one after another on the calling thread. The
// aim is a ratio (ours / inline) of at most 1/1.6 on two cores.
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
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/objects/object_data.h"

namespace {

constexpr u32 kParticleSystems = 2000;
constexpr u32 kPlacements = 2000;

ParticleSystemData g_particleData;

// About 60 particles a system: 120 a second living half a second.
void MakeSteadyData(ParticleSystemData& data) {
  data.DurationType = kDURATION_Infinite;
  data.Duration = 1.0f;
  data.ParticleRate.SetLinear(120.0f, 120.0f, 0.0f, 0.0f);
  data.ParticleLifetime.SetLinear(0.5f, 0.5f, 0.0f, 0.0f);
  data.InitialSpeed.SetLinear(2.0f, 2.0f, 0.0f, 0.0f);
  data.ScaleX.SetLinear(0.1f, 0.1f, 0.0f, 0.0f);
  data.ScaleY.SetLinear(1.0f, 1.0f, 0.0f, 0.0f);
  data.DeriveValues();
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
  data.AddRef();  // kept: the record is not the table's to free
  MakeSteadyData(g_particleData);
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render", 6, 3);
  ParticleManager* manager = ParticleManager::Create(&pool, 4, 1);
  for (u32 i = 0; i < kParticleSystems; ++i) {
    ParticleSystemInstance* system = manager->Resolve(manager->CreateSystem(data, mat4::Identity()));
    system->PendingState = kPSS_Emitting;
    system->Flags &= ~ParticleSystemInstance::kFlagMaySleep;
  }
  Array<ParticleSystemInstance*>& systems = manager->GetSystems();
  // Into the steady state (and past the pre-update's first pass).
  for (u32 pass = 0; pass < 30; ++pass) manager->ScheduleUpdates(systems, 1.0f / 30.0f, false, true);
  ParticleRandomRing ring{manager->GetRandomRing(), ParticleManager::kRandomTableSize, 0};
  const vec3 camera;
  RunPairedBenchmark(
      state, double(kParticleSystems), [&] { manager->ScheduleUpdates(systems, 1.0f / 30.0f, false, true); },
      [&] {
        for (ParticleSystemInstance* system : systems)
          if (system->PreUpdate(camera, 1.0f / 30.0f))
            system->UpdateEmitter(system->Data, 1.0f / 30.0f, ring, &manager->GetNoise());
      });
  state.counters["systems"] = double(kParticleSystems);
  ParticleManager::Destroy();
  pool.Shutdown();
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
