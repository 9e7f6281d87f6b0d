// The entity partition: one tick's update of 3,000 entities of which 10 %
// moved, on the calling thread and on two workers (with the heap blocks a
// steady tick asks for: 0 when it allocates nothing), and a sphere query of
// radius 10 against a plain loop that tests the same entities' words and
// distances one by one (the brute force the partition replaces), and
// against the physics library's own dynamic box tree (btDbvt) holding the
// same entities' bounding spheres, asked for the sphere's box and then
// making the same word and distance tests.
#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/physics/physics_bench_support.h"
#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"
#include "physics/entity_partition.h"

namespace {

constexpr u32 kBenchEntities = 3000;
constexpr f32 kBenchSide = 1000;

struct PartitionBenchSetup {
  u32* table = nullptr;
  EntityPartition partition{0, 0, kBenchSide};
  std::vector<std::unique_ptr<Entity>> entities;
  std::vector<CoPhysics*> bodies;
  std::mt19937 random{7};

  PartitionBenchSetup() {
    if (GetCollisionMatrix() == nullptr) table = BuildCollisionMatrix();
    std::uniform_real_distribution<f32> place(-kBenchSide * 0.45f, kBenchSide * 0.45f);
    for (u32 i = 0; i < kBenchEntities; ++i) {
      auto entity = std::make_unique<Entity>();
      auto* physics = new CoPhysics(u32(kLAYER_Character));
      entity->AddComponent(physics);
      physics->SetWorldPosition(vec3(place(random), 0, place(random)));
      partition.Add(entity.get());
      bodies.push_back(physics);
      entities.push_back(std::move(entity));
    }
    partition.UpdateSerial();
  }
  ~PartitionBenchSetup() {
    for (auto& entity : entities) partition.Remove(entity.get());
    entities.clear();
    FlushDestroyedComponents();
    FreeCollisionMatrix(&table);
  }
  // A tenth of the entities take a small step.
  void MoveSome() {
    std::uniform_int_distribution<u32> pick(0, kBenchEntities - 1);
    std::uniform_real_distribution<f32> step(-2, 2);
    for (u32 i = 0; i < kBenchEntities / 10; ++i) {
      CoPhysics* body = bodies[pick(random)];
      vec3 at = body->GetWorldPosition();
      at.x += step(random);
      at.z += step(random);
      body->SetWorldPosition(at);
    }
  }
};

void BM_PartitionUpdate(benchmark::State& state) {
  PartitionBenchSetup setup;
  const int workers = int(state.range(0));
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<TaskDispatcher> jobs;
  if (workers > 0) {
    pool.reset(new ThreadPool(workers, nullptr, nullptr, nullptr, "Partition"));
    jobs = std::make_unique<TaskDispatcher>(0, 0, 0, pool.get());
  }
  for (auto _ : state) {
    state.PauseTiming();
    setup.MoveSome();
    state.ResumeTiming();
    setup.partition.Update(jobs.get());
  }
  // Steady ticks after the timed ones, two pruning periods of them: the
  // heap blocks their updates ask for (only the updates are counted).
  constexpr int kCountedTicks = 2 * EntityPartition::kPruneInterval;
  // The count must see a block the engine allocator takes, or a zero
  // below proves nothing.
  StartCountingAllocations();
  MemFree(MemAlloc(64, 16, kMEMTAG_TitleMisc));
  if (StopCountingAllocations() == 0) {
    state.SkipWithError("the allocation count does not see the engine allocator");
    return;
  }
  std::int64_t allocations = 0;
  for (int tick = 0; tick < kCountedTicks; ++tick) {
    setup.MoveSome();
    StartCountingAllocations();
    setup.partition.Update(jobs.get());
    const std::int64_t counted = StopCountingAllocations();
    allocations = counted < 0 ? -1 : allocations + counted;
  }
  state.counters["allocs_per_tick"] = allocations < 0 ? -1.0 : double(allocations) / kCountedTicks;
  state.SetItemsProcessed(state.iterations() * kBenchEntities);
}
BENCHMARK(BM_PartitionUpdate)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

constexpr u32 kBenchQueryWord = u32(kQUERY_All);

// The query's own tests on one candidate: the word, then the distance.
void KeepIfInside(const Sphere& sphere, CoPhysics* body, Array<Entity*>& out) {
  if (!CollisionTest(kBenchQueryWord, body->GetCollisionWord(), GetCollisionMatrix())) return;
  const vec3 d = body->GetWorldPosition() + vec3(0, body->GetCachedHalfHeight(), 0) - sphere.centre;
  const f32 reach = sphere.radius + body->GetCachedBoundingRadius();
  if (vec3::Dot(d, d) <= reach * reach) out.PushBack(body->GetOwner());
}

// The partition's query of 64 spheres of radius 10, timed against
// `baseline`, which fills `out` for one sphere its own way. Both must find
// the same entities, or the comparison means nothing.
template <class Baseline>
void PairQueries(benchmark::State& state, PartitionBenchSetup& setup, Baseline&& baseline) {
  std::uniform_real_distribution<f32> place(-kBenchSide * 0.45f, kBenchSide * 0.45f);
  std::vector<Sphere> spheres;
  for (int i = 0; i < 64; ++i) spheres.push_back(Sphere{vec3(place(setup.random), 0, place(setup.random)), 10});
  Array<Entity*> out(kMEMTAG_Container);
  size_t found = 0, foundByBaseline = 0;
  RunPairedBenchmark(
      state, double(spheres.size()),
      [&] {
        for (const Sphere& sphere : spheres) found += setup.partition.Query(sphere, out, kBenchQueryWord);
      },
      [&] {
        for (const Sphere& sphere : spheres) {
          out.SetCount(0);
          baseline(sphere, out);
          foundByBaseline += out.Count();
        }
      });
  if (found != foundByBaseline) state.SkipWithError("the partition and the baseline found different entities");
  benchmark::DoNotOptimize(found);
}

void BM_PartitionQuery(benchmark::State& state) {
  PartitionBenchSetup setup;
  PairQueries(state, setup, [&](const Sphere& sphere, Array<Entity*>& out) {
    for (CoPhysics* body : setup.bodies) KeepIfInside(sphere, body, out);
  });
}
BENCHMARK(BM_PartitionQuery)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The library's tree holds each entity's bounding sphere as a box; its
// leaves' data is the entity's physics component.
struct DbvtCollector : btDbvt::ICollide {
  const Sphere* sphere = nullptr;
  Array<Entity*>* out = nullptr;
  void Process(const btDbvtNode* leaf) override { KeepIfInside(*sphere, static_cast<CoPhysics*>(leaf->data), *out); }
};

void BM_PartitionQueryAgainstDbvt(benchmark::State& state) {
  PartitionBenchSetup setup;
  // Built leaf by leaf, as the library's broadphase builds its tree.
  btDbvt tree;
  for (CoPhysics* body : setup.bodies) {
    const vec3 at = body->GetWorldPosition() + vec3(0, body->GetCachedHalfHeight(), 0);
    tree.insert(btDbvtVolume::FromCR(btVector3(at.x, at.y, at.z), body->GetCachedBoundingRadius()), body);
  }
  btAlignedObjectArray<const btDbvtNode*> stack;
  DbvtCollector collector;
  PairQueries(state, setup, [&](const Sphere& sphere, Array<Entity*>& out) {
    collector.sphere = &sphere;
    collector.out = &out;
    const btVector3 centre(sphere.centre.x, sphere.centre.y, sphere.centre.z);
    tree.collideTVNoStackAlloc(tree.m_root, btDbvtVolume::FromCR(centre, sphere.radius), stack, collector);
  });
}
BENCHMARK(BM_PartitionQueryAgainstDbvt)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
