// Regions of the physics world against the library's own ghosts:
// - 200 sphere regions with 20 bodies drifting through each: one step
//   (the listeners' pre-step, the world's step, the post-step) plus every
//   region's rebuilt overlap list (the narrow phase of each pair), against
//   the same scene of plain pair-caching ghosts in a plain world, stepped
//   and each ghost's overlapping-object list read: goal within 2x
//   (counter ratio; us_per_step: ours);
// - 200 box regions over resting bodies: after the first step no overlap
//   begins or ends, so no box region rebuilds its list (counter
//   rebuilds_per_step, goal 0).
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/physics/physics_bench_support.h"
#include "physics/physics_listener.h"
#include "physics/physics_world.h"
#include "physics/region_listener.h"

namespace {

constexpr int kRegions = 200;
constexpr int kBodiesPerRegion = 20;
constexpr f32 kStep = 1.0f / 30.0f;

vec3 RegionCentre(int i) { return vec3(f32(i % 20) * 12.0f - 114.0f, 0, f32(i / 20) * 12.0f - 54.0f); }

// Body j of region i: on a ring inside the sphere, drifting outwards and
// back so that pairs begin and end.
vec3 BodyStart(int i, int j) {
  const vec3 centre = RegionCentre(i);
  return vec3(centre.x + f32(j % 5) - 2.0f, f32(j / 5) - 1.5f, centre.z + f32(j % 3) - 1.0f);
}

struct PlainGhostWorld {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btGhostPairCallback ghostPairs;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  PlainGhostWorld() {
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
    world.setGravity(btVector3(0, 0, 0));
  }
};

// Built before the worlds: a world made without the table stays empty.
struct CollisionTableFirst {
  CollisionTableFirst() { EnsureBenchCollisionMatrix(); }
};

struct RegionScene {
  CollisionTableFirst table;
  PhysicsWorld physics{vec3(-1000, -1000, -1000), vec3(1000, 1000, 1000), 0};
  PlainGhostWorld plain;
  btSphereShape sphere{3.0f};
  btBoxShape box{btVector3(0.2f, 0.2f, 0.2f)};
  std::vector<std::unique_ptr<RegionListener>> regions;
  std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
  std::vector<std::unique_ptr<btRigidBody>> ours, theirs;
  int tick = 0;

  explicit RegionScene(bool boxes) {
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
    for (int i = 0; i < kRegions; ++i) {
      const vec3 at = RegionCentre(i);
      if (boxes) {
        regions.push_back(std::make_unique<RegionListener>(&physics, Box3(vec3(-3, -3, -3), vec3(3, 3, 3))));
        regions.back()->SetRegionPosition(at);
      } else {
        mat4 transform = mat4::Identity();
        transform.m[3][0] = at.x;
        transform.m[3][2] = at.z;
        regions.push_back(
            std::make_unique<RegionListener>(0, kQUERY_Character, transform, &sphere, &physics, 0, false));
      }
      auto ghost = std::make_unique<btPairCachingGhostObject>();
      ghost->setCollisionShape(&sphere);
      ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
      ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
      plain.world.addCollisionObject(ghost.get());
      ghosts.push_back(std::move(ghost));
      for (int j = 0; j < kBodiesPerRegion; ++j) Add(BodyStart(i, j), boxes ? 0.0f : 1.0f);
    }
  }
  ~RegionScene() {
    regions.clear();
    for (auto& ghost : ghosts) plain.world.removeCollisionObject(ghost.get());
    for (auto& body : ours) physics.RemoveRigidBody(body.get());
    for (auto& body : theirs) plain.world.removeRigidBody(body.get());
  }
  void Add(const vec3& at, f32 mass) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) box.calculateLocalInertia(mass, inertia);
    for (int side = 0; side < 2; ++side) {
      auto body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, &box, inertia));
      body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
      if (mass > 0) body->setActivationState(DISABLE_DEACTIVATION);
      if (side == 0) {
        physics.AddRigidBody(body.get(), CollisionWordGroupHalf(kLAYER_Character),
                             CollisionWordMaskHalf(kLAYER_Character));
        ours.push_back(std::move(body));
      } else {
        plain.world.addRigidBody(body.get());
        theirs.push_back(std::move(body));
      }
    }
  }
  // The same drift for both worlds: out along x for half a second, back.
  void Drift() {
    const f32 speed = (tick / 15) % 2 == 0 ? 4.0f : -4.0f;
    ++tick;
    for (size_t i = 0; i < ours.size(); ++i) {
      ours[i]->setLinearVelocity(btVector3(speed, 0, 0));
      theirs[i]->setLinearVelocity(btVector3(speed, 0, 0));
    }
  }
  u32 StepOurs(bool rebuildAll, u32* rebuilds = nullptr) {
    RunPhysicsListenersPreStep();
    physics.Step(kStep);
    RunPhysicsListenersPostStep();
    u32 listed = 0;
    for (auto& region : regions) {
      if (rebuilds != nullptr && region->IsDirty()) ++*rebuilds;
      if (rebuildAll) region->SetDirty();
      listed += region->RefreshOverlaps().Count();
    }
    return listed;
  }
  u32 StepPlain() {
    plain.world.stepSimulation(kStep, 1, kStep);
    u32 listed = 0;
    for (auto& ghost : ghosts)
      for (int i = 0; i < ghost->getNumOverlappingObjects(); ++i)
        if (ghost->getOverlappingObject(i)->getUserPointer() == nullptr) ++listed;
    return listed;
  }
};

void BM_TriggerRegionsStepVersusLibraryGhosts(benchmark::State& state) {
  RegionScene scene(false);
  RunPairedBenchmark(
      state, 1,
      [&] {
        scene.Drift();
        benchmark::DoNotOptimize(scene.StepOurs(true));
      },
      [&] { benchmark::DoNotOptimize(scene.StepPlain()); });
  state.counters["us_per_step"] = state.counters["ours_ns"] / 1000.0;
}
BENCHMARK(BM_TriggerRegionsStepVersusLibraryGhosts)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BoxRegionsRebuildOnlyWhenDirty(benchmark::State& state) {
  RegionScene scene(true);
  scene.StepOurs(false);
  u32 rebuilds = 0;
  u64 steps = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scene.StepOurs(false, &rebuilds));
    ++steps;
  }
  state.counters["rebuilds_per_step"] = steps > 0 ? double(rebuilds) / double(steps) : 0;
}
BENCHMARK(BM_BoxRegionsRebuildOnlyWhenDirty)->Unit(benchmark::kMicrosecond);

}  // namespace
