// The game world's physics against the library's plain world holding the
// same bodies:
// - RayCastClosest (world coordinates, the collision filter, our own
//   collector of inline records) against rayTest with the library's
//   ClosestRayResultCallback: goal within 1.3x, and no heap block per ray
//   (counter allocs_per_ray);
// - RayCastClosest from four threads at once against one thread casting
//   the same rays: goal four threads at least 3x the rays per second
//   (counter speedup; it needs four idle cores);
// - one tick (Step, 1/30 s) of 500 dynamic boxes resting on a ground slab
//   against stepSimulation of a plain btDiscreteDynamicsWorld: goal within
//   1.1x.
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/physics/physics_bench_support.h"
#include "core/memory/memory.h"
#include "physics/physics_world.h"

namespace {

constexpr int kWorldBenchBodies = 500;
constexpr int kWorldBenchRays = 1024;

// The library's world as an application would make it.
struct PlainWorld {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
};

// The same bodies in both worlds: a ground slab and 500 boxes on a grid
// (static for the rays, dynamic and resting on the slab for the tick).
struct WorldPairScene {
  PhysicsWorld physics{vec3(-1000, -1000, -1000), vec3(1000, 1000, 1000), 0};
  PlainWorld plain;
  btBoxShape slab{btVector3(200, 1, 200)};
  btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> ours, theirs;

  explicit WorldPairScene(bool dynamic) {
    EnsureBenchCollisionMatrix();
    plain.world.setGravity(btVector3(0, -10, 0));
    Add(&slab, btVector3(0, -1, 0), 0);
    for (int i = 0; i < kWorldBenchBodies; ++i)
      Add(&box, btVector3(f32(i % 25) * 3.0f - 36.0f, 0.5f, f32(i / 25) * 3.0f - 30.0f), dynamic ? 1.0f : 0.0f);
  }
  ~WorldPairScene() {
    for (auto& body : ours) physics.RemoveRigidBody(body.get());
    for (auto& body : theirs) plain.world.removeRigidBody(body.get());
  }
  void Add(btCollisionShape* shape, const btVector3& at, f32 mass) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    for (int side = 0; side < 2; ++side) {
      auto body =
          std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, shape, inertia));
      body->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
      if (mass > 0) body->setActivationState(DISABLE_DEACTIVATION);
      if (side == 0) {
        const u32 word = mass > 0 ? kLAYER_Debris : kLAYER_Fixed;
        physics.AddRigidBody(body.get(), CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
        ours.push_back(std::move(body));
      } else {
        plain.world.addRigidBody(body.get());
        theirs.push_back(std::move(body));
      }
    }
  }
};

// Downward rays over the grid, about half of them hitting a box, the rest
// the slab.
struct BenchRay {
  vec3 from, to;
};
std::vector<BenchRay> MakeRays() {
  std::vector<BenchRay> rays(kWorldBenchRays);
  for (int i = 0; i < kWorldBenchRays; ++i) {
    const f32 x = f32((i * 37) % 80) - 40.0f + 0.25f;
    const f32 z = f32((i * 11) % 66) - 33.0f + 0.25f;
    rays[size_t(i)] = BenchRay{vec3(x, 20, z), vec3(x, -20, z)};
  }
  return rays;
}

f32 CastOurs(PhysicsWorld& physics, const std::vector<BenchRay>& rays, size_t first, size_t step) {
  f32 sum = 0;
  for (size_t i = first; i < rays.size(); i += step) {
    CastResult hit;
    if (physics.RayCastClosest(kQUERY_Static, rays[i].from, rays[i].to, &hit, nullptr)) sum += hit.point.y;
  }
  return sum;
}

f32 CastPlain(btDiscreteDynamicsWorld& world, const std::vector<BenchRay>& rays) {
  f32 sum = 0;
  for (const BenchRay& ray : rays) {
    const btVector3 from(ray.from.x, ray.from.y, ray.from.z), to(ray.to.x, ray.to.y, ray.to.z);
    btCollisionWorld::ClosestRayResultCallback callback(from, to);
    world.rayTest(from, to, callback);
    if (callback.hasHit()) sum += callback.m_hitPointWorld.y();
  }
  return sum;
}

void BM_RayCastClosestVersusLibraryRayTest(benchmark::State& state) {
  WorldPairScene scene(false);
  const std::vector<BenchRay> rays = MakeRays();
  const f32 ourSum = CastOurs(scene.physics, rays, 0, 1), plainSum = CastPlain(scene.plain.world, rays);
  if (std::fabs(ourSum - plainSum) > 1e-3f * (1.0f + std::fabs(plainSum))) {
    state.SkipWithError("the two worlds answer the rays differently");
    return;
  }
  // The count must see a block the engine allocator takes, or a zero
  // below proves nothing.
  StartCountingAllocations();
  MemFree(MemAlloc(64, 16, kMEMTAG_TitleMisc));
  if (StopCountingAllocations() == 0) {
    state.SkipWithError("the allocation count does not see the engine allocator");
    return;
  }
  StartCountingAllocations();
  benchmark::DoNotOptimize(CastOurs(scene.physics, rays, 0, 1));
  const std::int64_t allocations = StopCountingAllocations();
  RunPairedBenchmark(
      state, kWorldBenchRays, [&] { benchmark::DoNotOptimize(CastOurs(scene.physics, rays, 0, 1)); },
      [&] { benchmark::DoNotOptimize(CastPlain(scene.plain.world, rays)); });
  state.counters["allocs_per_ray"] = allocations < 0 ? -1.0 : double(allocations) / kWorldBenchRays;
}
BENCHMARK(BM_RayCastClosestVersusLibraryRayTest)->UseManualTime();

// Each iteration: the rays 16 times over from one thread, then the same
// work split over four threads started together. Reported time: the four.
void BM_RayCastClosestFourThreadsVersusOne(benchmark::State& state) {
  WorldPairScene scene(false);
  const std::vector<BenchRay> rays = MakeRays();
  constexpr int kRounds = 16;
  using Clock = std::chrono::steady_clock;
  double oneNs = 0, fourNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int round = 0; round < kRounds; ++round) benchmark::DoNotOptimize(CastOurs(scene.physics, rays, 0, 1));
    const auto t1 = Clock::now();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    Clock::time_point start;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        if (ready.fetch_add(1) == 3) start = Clock::now();
        while (ready.load() < 4) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round)
          benchmark::DoNotOptimize(CastOurs(scene.physics, rays, size_t(t), 4));
      });
    for (std::thread& thread : threads) thread.join();
    const auto t2 = Clock::now();
    const double one = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double four = std::chrono::duration<double, std::nano>(t2 - start).count();
    oneNs += one;
    fourNs += four;
    state.SetIterationTime(four * 1e-9);
  }
  state.counters["one_thread_ns_per_ray"] = oneNs / (double(state.iterations()) * kRounds * kWorldBenchRays);
  state.counters["four_threads_ns_per_ray"] = fourNs / (double(state.iterations()) * kRounds * kWorldBenchRays);
  state.counters["speedup"] = fourNs > 0 ? oneNs / fourNs : 0;
}
BENCHMARK(BM_RayCastClosestFourThreadsVersusOne)->UseManualTime();

void BM_TickOf500BodiesVersusPlainWorld(benchmark::State& state) {
  WorldPairScene scene(true);
  // Settled onto the slab first, so that both tick resting contacts.
  for (int i = 0; i < 10; ++i) {
    scene.physics.Step(1.0f / 30.0f);
    scene.plain.world.stepSimulation(1.0f / 30.0f, 1, 1.0f / 30.0f);
  }
  RunPairedBenchmark(
      state, 1, [&] { scene.physics.Step(1.0f / 30.0f); },
      [&] { scene.plain.world.stepSimulation(1.0f / 30.0f, 1, 1.0f / 30.0f); });
  state.counters["our_pairs"] = scene.physics.GetDynamicsWorld()->getPairCache()->getNumOverlappingPairs();
  state.counters["plain_pairs"] = scene.plain.world.getPairCache()->getNumOverlappingPairs();
}
BENCHMARK(BM_TickOf500BodiesVersusPlainWorld)->UseManualTime();

}  // namespace
