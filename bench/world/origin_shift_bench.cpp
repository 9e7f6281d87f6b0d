// Moving the physics origin: the tile manager's ShiftOrigin over 10,000
// bodies against a plain loop that adds the same offset to as many Bullet
// world transforms. The shift also moves the broadphase (one offset, and a
// check of what crosses the bounds) and every cached contact point; the
// ratio says what that costs over the bare move. Argument 1: the bodies
// rest in stacks of two, one contact manifold per stack; 0: apart, no
// contacts.
//
// The game world's physics has dynamics only once the collision table is
// built (the simulation's start-up builds it): the scene builds it first,
// and a world that still has none ends the case with an error instead of
// reaching through its missing dynamics world.
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/physics/physics_bench_support.h"
#include "physics/physics_world.h"
#include "world/tiles/tile_manager.h"

namespace {

constexpr int kShiftBenchBodies = 10000;

// Box stacks of two on a 100 x 50 grid (or every box on its own on a
// 100 x 100 grid), stepped once so that every stack has its contacts
// cached.
struct ShiftBenchScene {
  // Before the physics world, which needs the table to have dynamics.
  bool tableBuilt = (EnsureBenchCollisionMatrix(), true);
  PhysicsWorld physics{vec3(-100000, -1000, -100000), vec3(100000, 1000, 100000), 0};
  btBoxShape shape{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  explicit ShiftBenchScene(bool stacked) {
    if (!physics.HasDynamics()) return;
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    for (int i = 0; i < kShiftBenchBodies; ++i) {
      const int stack = stacked ? i / 2 : i;
      const f32 mass = i % 2 == 0 ? 0.0f : 1.0f;
      auto body = std::make_unique<btRigidBody>(
          btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, &shape, mass > 0 ? inertia : btVector3(0, 0, 0)));
      btTransform at;
      at.setIdentity();
      const f32 height = stacked ? f32(i % 2) * 0.999f : 0.0f;
      at.setOrigin(btVector3(f32(stack % 100) * 3.0f, height, f32(stack / 100) * 3.0f));
      body->setWorldTransform(at);
      // Debris meets debris: each stack keeps its contact.
      physics.AddRigidBody(body.get(), CollisionWordGroupHalf(kLAYER_Debris), CollisionWordMaskHalf(kLAYER_Debris));
      bodies.push_back(std::move(body));
    }
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
    physics.Step(1.0f / 30.0f);
  }
  ~ShiftBenchScene() {
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
  }
};

void BM_ShiftOriginVersusTransformLoop(benchmark::State& state) {
  ShiftBenchScene scene(state.range(0) != 0);
  if (!scene.physics.HasDynamics()) {
    state.SkipWithError("the physics world has no dynamics (no collision table)");
    return;
  }
  TileManager tiles(1, vec3(100, 50, 100), nullptr, 1, 1);
  tiles.SetPhysicsWorld(&scene.physics);
  btCollisionObjectArray& objects = scene.physics.GetDynamicsWorld()->getCollisionObjectArray();
  s32 column = 0;
  f32 sign = 1.0f;
  RunPairedBenchmark(
      state, kShiftBenchBodies,
      [&] {
        column = column == 0 ? 1 : 0;
        tiles.ShiftOrigin(column, 0);
      },
      [&] {
        const btVector3 delta(100.0f * sign, 0, 0);
        sign = -sign;
        for (int i = 0; i < objects.size(); ++i) {
          btTransform& transform = objects[i]->getWorldTransform();
          transform.setOrigin(transform.getOrigin() + delta);
        }
        benchmark::ClobberMemory();
      });
  state.counters["tracked"] = tiles.GetTrackedCount();
  state.counters["manifolds"] = scene.physics.GetDynamicsWorld()->getDispatcher()->getNumManifolds();
}
BENCHMARK(BM_ShiftOriginVersusTransformLoop)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
