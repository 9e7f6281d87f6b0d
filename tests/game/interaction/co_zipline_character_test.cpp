// A zipline ridden by a walking character: the rider's body is the game's
// kinematic character over a Bullet ground. The ride holds the body static
// (no walking, no falling) from the mount to the landing, and puts it back
// on the ground at the end point, where it stays.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "game/interaction/co_zipline.h"
#include "game/interaction/travel_types.h"
#include "game/player/co_controller_ai.h"
#include "game/player/outfit/co_outfit.h"
#include "physics/character/co_physics_character.h"
#include "physics/collision_filter.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

constexpr const char* kZipRunner =
    "Prototype ZipRunner : BaseEntity { Add CoPhysicsCharacter { InitialState=PhysOnGround; } Add CoInventory { }"
    "  Add CoOutfit { } Add CoControllerWispPlayer { } }\n";

std::string ZipRunnerState(Component* component) {
  StateMachine* machine = component != nullptr ? component->GetStateMachine() : nullptr;
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : "";
}

class ZiplineCharacterTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    // The game world gets its physics world only with the hooks in.
    InstallPhysicsHooks();
    CoPhysicsCharacter::GetStaticType();
    WorldObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    RegisterFollowerTypes();
    RegisterTravelTypes();
    DefinePrototypes(kZipRunner);
    physics = Game()->GetPhysicsWorld();
    ASSERT_NE(physics, nullptr);
    // A slab whose top is y = 0 under the whole line.
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(0, -1, 10));
    ground = std::make_unique<btRigidBody>(0.0f, nullptr, &groundShape);
    ground->setWorldTransform(at);
    physics->AddRigidBody(ground.get(), 0, s32(kLAYER_Fixed));
  }
  void TearDown() override {
    if (physics != nullptr && ground != nullptr) physics->RemoveRigidBody(ground.get());
    WorldObjectFixture::TearDown();
    RemovePhysicsHooks();
  }

  PhysicsWorld* physics = nullptr;
  btBoxShape groundShape{btVector3(30, 1, 30)};
  std::unique_ptr<btRigidBody> ground;
};

TEST_F(ZiplineCharacterTest, TheRidersBodyIsStaticOnTheLineAndBackOnTheGroundAtItsEnd) {
  Entity* end = Thing("ZipEnd", vec3(0, 0, 20));
  Entity* top = Thing("ZipTop", vec3(0, 6, 0));
  auto* zipline = static_cast<CoZipline*>(top->AddComponentOfType(CoZipline::GetStaticType()));
  zipline->EndPointName = end->GetName();
  zipline->FindEndPoint();

  Entity* hero = Spawn("ZipRunner", vec3(0.5f, 0.01f, -0.5f));
  hero->GetComponent<CoOutfit>()->CostumeAlias = Name::Intern("Zuzirez_Pirate");
  rules->SetPlayer(manager->GetLocalSlot(), hero->GetHandle());
  auto* body = hero->GetComponent<CoPhysicsCharacter>();
  ASSERT_NE(body, nullptr);
  Step(5);
  ASSERT_EQ(body->GetStateName(), Name::Intern("PhysOnGround"));
  const f32 groundY = body->GetWorldPosition().y;

  ASSERT_TRUE(zipline->CanInteract(hero, 0.0f, false));
  zipline->Interact(hero);
  ASSERT_EQ(ZipRunnerState(zipline), "CoZipline::Zip");

  // The body's states in the order they came, each once per stay.
  std::vector<std::string> states{body->GetStateName().Text()};
  f32 furthest = body->GetWorldPosition().z;
  int steps = 0;
  auto* controller = hero->GetComponent<CoControllerWispPlayer>();
  while (controller->GetInteractor() != nullptr && steps < 400) {
    Step();
    ++steps;
    if (states.back() != body->GetStateName().Text()) states.push_back(body->GetStateName().Text());
    const vec3 at = body->GetWorldPosition();
    // Neither gravity nor the walking controller moves it: it only goes
    // along the line, from the rider's own height to the end point's.
    EXPECT_GE(at.y, groundY - 1e-3f) << "step " << steps;
    EXPECT_LE(at.y, 1e-3f) << "step " << steps;
    EXPECT_GE(at.z, furthest - 1e-4f) << "step " << steps;
    furthest = std::max(furthest, at.z);
  }
  ASSERT_LT(steps, 400) << "the ride never ended";
  EXPECT_EQ(states, (std::vector<std::string>{"PhysOnGround", "PhysStatic", "PhysOnGround"}));

  // Landed on the end point (no companions: rider 0 of 0), standing.
  const vec3 landed = body->GetWorldPosition();
  EXPECT_NEAR(landed.x, 0.0f, 1e-3f);
  EXPECT_NEAR(landed.z, 20.0f, 1e-3f);
  // The body is the kinematic character again: it stays on the ground
  // where the ride put it, its ghost with it.
  Step(10);
  EXPECT_EQ(body->GetStateName(), Name::Intern("PhysOnGround"));
  EXPECT_TRUE(body->IsOnGround());
  EXPECT_NEAR(body->GetWorldPosition().y, groundY, 0.05f);
  EXPECT_NEAR(body->GetWorldPosition().z, 20.0f, 0.05f);
  EXPECT_NEAR(body->GetBodyPosition().z, body->GetWorldPosition().z, 0.05f);
  EXPECT_EQ(ZipRunnerState(zipline), "CoZipline::Idle");
}

}  // namespace
