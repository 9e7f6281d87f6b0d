// One step of the game camera's spherical solver (manual flags, collision
// ideal, radius, azimuth and altitude springs, ground-slope pitch) over a
// static ground body of a physics world, with the slope cache warm (every
// cell already asked) against the same step with the cache emptied first,
// so that each step asks the world again for every cell in reach. Goal:
// the warm step at least 20x faster (ratio at most 0.05). Counters: the
// ground queries of a warm and of a cold step.
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/core/paired_bench.h"
#include "camera/camera_settings.h"
#include "camera/camera_target.h"
#include "camera/spherical_solver.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

namespace {

// The collision filter's table, which a world needs for its dynamics.
struct CollisionTable {
  CollisionTable() {
    if (GetCollisionMatrix() == nullptr) table = BuildCollisionMatrix();
  }
  ~CollisionTable() { FreeCollisionMatrix(&table); }
  u32* table = nullptr;
};

struct SolverGround {
  SolverGround() {
    world.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
    // A slab whose top stands 0.5 above the origin, tipped a little so the
    // slope is not zero.
    btTransform place(btQuaternion(btVector3(0, 0, 1), 0.1f), btVector3(0, -9.5f, 0));
    body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &shape));
    body->setWorldTransform(place);
    world.GetDynamicsWorld()->addRigidBody(body.get(), CollisionWordGroupHalf(kLAYER_Fixed),
                                           CollisionWordMaskHalf(kLAYER_Fixed));
    tracker.SetPosition(vec3(2.0f, 1.5f, -1.0f), true);
    context.profile = &profile;
    context.followed = &tracker;
    context.primary = &tracker;
    context.physics = &world;
  }
  ~SolverGround() { world.RemoveRigidBody(body.get()); }

  void Step(SphericalCameraSolver& solver) {
    const vec3 target = tracker.GetTargetPoint();
    const vec3 eye = target + solver.SphericalToOffset(context, vec3(solver.radius, solver.azimuth, solver.altitude));
    solver.UpdateManualFlags(context);
    solver.UpdateCollisionIdeal(context);
    solver.SolveRadius(context, 1.0f / 30.0f);
    solver.SolveAzimuth(context, 1.0f / 30.0f, eye, target);
    solver.SolveAltitude(context, 1.0f / 30.0f);
    solver.UpdateHmdPitch(context, 1.0f / 30.0f);
    benchmark::DoNotOptimize(solver.radius);
  }

  CollisionTable filter;
  PhysicsWorld world{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  btBoxShape shape{btVector3(200, 10, 200)};
  std::unique_ptr<btRigidBody> body;
  CameraSettings profile;
  CameraTarget tracker;
  SphericalSolverContext context;
};

void BM_SolverStepWarmSlopeCacheVersusCold(benchmark::State& state) {
  SolverGround ground;
  SphericalCameraSolver warm;
  SphericalCameraSolver cold;
  ground.Step(warm);  // fills the cache
  const u32 warmBefore = warm.GetGroundQueryCount();
  const u32 coldBefore = cold.GetGroundQueryCount();
  RunPairedBenchmark(
      state, 1.0, [&] { ground.Step(warm); },
      [&] {
        cold.ClearSlopeCache();
        ground.Step(cold);
      });
  const double steps = static_cast<double>(state.iterations());
  state.counters["warm_queries"] = steps > 0 ? (warm.GetGroundQueryCount() - warmBefore) / steps : 0;
  state.counters["cold_queries"] = steps > 0 ? (cold.GetGroundQueryCount() - coldBefore) / steps : 0;
}
BENCHMARK(BM_SolverStepWarmSlopeCacheVersusCold)->UseManualTime();

}  // namespace
