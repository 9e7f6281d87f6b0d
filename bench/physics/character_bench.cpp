// Character ticks: N characters (1, 20, 100) walking in small circles among
// a grid of boxes on a ground slab, each tick the world's step and every
// character's move. Ours: the game world's physics with a character
// collision body per character (walk, step, contact read-back, pushing);
// against: the library's plain world with its own btKinematicCharacterController
// per character, stepped as a world action, on the same walk (a speed
// yardstick only: its stepping and recovery differ). Counter ratio: ours
// within 1.5x; items are character ticks.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/physics/physics_bench_support.h"
#include "physics/character/character_collision_body.h"
#include "physics/character/kinematic_character.h"
#include "physics/physics_world.h"

namespace {

constexpr f32 kTick = 1.0f / 30.0f;
constexpr f32 kRadius = 0.35f;
constexpr f32 kSpeed = 3.0f;

struct PlainCharacterWorld {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btGhostPairCallback ghostPairs;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  PlainCharacterWorld() {
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
    world.setGravity(btVector3(0, -10, 0));
  }
};

struct LibraryCharacter {
  btPairCachingGhostObject ghost;
  btSphereShape sphere{kRadius};
  std::unique_ptr<btKinematicCharacterController> controller;
};

// The walk of character i at tick t: a circle of about 2 units.
btVector3 Walk(int i, int tick) {
  const f32 a = f32(i) * 2.3999632f + f32(tick) * 0.05f;
  return btVector3(std::cos(a), 0, std::sin(a)) * (kSpeed * kTick);
}

struct CharacterPairScene {
  // The game world's physics needs the collision table before it is made.
  bool tableReady = (EnsureBenchCollisionMatrix(), true);
  PhysicsWorld physics{vec3(-200, -200, -200), vec3(200, 200, 200), 0};
  PlainCharacterWorld plain;
  btBoxShape slab{btVector3(100, 1, 100)};
  btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> ours, theirs;
  std::vector<std::unique_ptr<CharacterCollisionBody>> bodies;
  std::vector<std::unique_ptr<LibraryCharacter>> library;
  std::vector<btVector3> starts;  // sphere centres
  int tick = 0;

  explicit CharacterPairScene(int count) {
    AddStatic(&slab, btVector3(0, -1, 0));
    for (int x = -6; x <= 6; ++x)
      for (int z = -6; z <= 6; ++z) AddStatic(&box, btVector3(f32(x) * 3.0f, 0.5f, f32(z) * 3.0f));
    const int side = int(std::ceil(std::sqrt(f32(count))));
    for (int i = 0; i < count; ++i) {
      const vec3 feet(f32(i % side) * 3.0f - 16.5f, 0.01f, f32(i / side) * 3.0f - 16.5f);
      starts.push_back(btVector3(feet.x, feet.y + kRadius, feet.z));
      auto body = std::make_unique<CharacterCollisionBody>();
      body->Create(kRadius, feet);
      physics.GetDynamicsWorld()->addCollisionObject(body->GetGhost(), 0, kLAYER_Character);
      physics.GetDynamicsWorld()->addAction(body->GetController());
      body->SetDynamicsWorld(physics.GetDynamicsWorld());
      body->SetStrength(1000);
      bodies.push_back(std::move(body));

      auto other = std::make_unique<LibraryCharacter>();
      other->ghost.setCollisionShape(&other->sphere);
      other->ghost.setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
      other->ghost.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(feet.x, feet.y + kRadius, feet.z)));
      other->controller = std::make_unique<btKinematicCharacterController>(&other->ghost, &other->sphere, 0.15f);
      plain.world.addCollisionObject(&other->ghost, btBroadphaseProxy::CharacterFilter,
                                     btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
      plain.world.addAction(other->controller.get());
      library.push_back(std::move(other));
    }
  }
  ~CharacterPairScene() {
    for (auto& body : bodies) {
      physics.GetDynamicsWorld()->removeAction(body->GetController());
      physics.GetDynamicsWorld()->removeCollisionObject(body->GetGhost());
    }
    for (auto& other : library) {
      plain.world.removeAction(other->controller.get());
      plain.world.removeCollisionObject(&other->ghost);
    }
    for (auto& body : ours) physics.RemoveRigidBody(body.get());
    for (auto& body : theirs) plain.world.removeRigidBody(body.get());
  }
  void AddStatic(btCollisionShape* shape, const btVector3& at) {
    for (int side = 0; side < 2; ++side) {
      auto body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shape));
      body->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
      if (side == 0) {
        physics.AddRigidBody(body.get(), CollisionWordGroupHalf(kLAYER_Fixed), CollisionWordMaskHalf(kLAYER_Fixed));
        ours.push_back(std::move(body));
      } else {
        plain.world.addRigidBody(body.get());
        theirs.push_back(std::move(body));
      }
    }
  }
  void TickOurs() {
    physics.Step(kTick);
    CharacterCollisionBody::ContactState contact;
    CharacterPushFacts facts;
    for (size_t i = 0; i < bodies.size(); ++i) {
      CharacterCollisionBody& body = *bodies[i];
      const btVector3 walk = Walk(int(i), tick);
      body.SetWalkMove(vec3(walk.x(), walk.y(), walk.z()));
      body.Step(kTick);
      body.ReadContactState(contact);
      facts.plannedVelocity = vec3(walk.x(), walk.y(), walk.z()) / kTick;
      body.PushBodies(vec3(0, -10, 0), kTick, 100.0f, facts);
      // A character that strayed from its circle goes back to it, so that
      // both sides keep walking among the boxes.
      if (body.GetGhost()->getWorldTransform().getOrigin().distance2(starts[i]) > 16.0f)
        body.GetController()->Warp(starts[i]);
    }
  }
  void TickLibrary() {
    for (size_t i = 0; i < library.size(); ++i) library[i]->controller->setWalkDirection(Walk(int(i), tick));
    plain.world.stepSimulation(kTick, 1, kTick);
    for (size_t i = 0; i < library.size(); ++i)
      if (library[i]->ghost.getWorldTransform().getOrigin().distance2(starts[i]) > 16.0f)
        library[i]->controller->warp(starts[i]);
  }
};

void BM_CharacterTicksVersusLibraryController(benchmark::State& state) {
  const int count = int(state.range(0));
  CharacterPairScene scene(count);
  // Landed first, so that both walk on the ground.
  for (int i = 0; i < 10; ++i) {
    scene.TickOurs();
    scene.TickLibrary();
  }
  RunPairedBenchmark(
      state, count,
      [&] {
        scene.TickOurs();
        ++scene.tick;
      },
      [&] { scene.TickLibrary(); });
  state.counters["our_ticks_per_ms"] = benchmark::Counter(0);
  const double ours = state.counters["ours_ns"];
  const double base = state.counters["base_ns"];
  state.counters["our_ticks_per_ms"] = ours > 0 ? 1e6 / ours : 0;
  state.counters["library_ticks_per_ms"] = base > 0 ? 1e6 / base : 0;
}
BENCHMARK(BM_CharacterTicksVersusLibraryController)->Arg(1)->Arg(20)->Arg(100)->UseManualTime();

}  // namespace
