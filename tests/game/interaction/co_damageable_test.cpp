/*
 * Checks which colliders break a damageable object on contact under each contact condition.
 * BrokenBy sets up a fresh CoDamageableBase with a condition and a minimum speed and passes it to
 * the static IsBrokenBy, which is enough for the rules on layer, size and vehicle speed. The rules
 * that depend on a controller or a team need entities, so the later tests attach small capsule
 * bodies to entities in the fixture's world.
 */
#include "game/interaction/co_damageable.h"

#include <gtest/gtest.h>

#include "game/player/co_controller_ai.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter.h"
#include "physics/team_relations.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

// A collider whose local bounds are a capsule of that radius: its
// horizontal radius (half the x-z diagonal) is radius·√2.
struct BreakTestCollider {
  explicit BreakTestCollider(f32 radius, CollisionLayer layer = kLAYER_Character) {
    body.CapsuleRadius = radius;
    body.CapsuleHeight = 1.0f;
    // The size rule works on the bounds, which follow the capsule only after this call, so it has
    // to come after both sizes are set.
    body.UpdateBounds();
    body.SetCollisionLayer(layer);
  }
  CoPhysicsCharacter body;
};

bool BrokenBy(CoPhysics* collider, BreakableContactConditions condition, f32 minimumSpeed = 0.0f) {
  CoDamageableBase damageable;
  damageable.ContactBreakCondition = condition;
  damageable.MinBreakableSpeed = minimumSpeed;
  return CoDamageableBase::IsBrokenBy(collider, &damageable);
}

TEST(CoDamageableBase, TheContactConditionsDecideWhoBreaksTheObject) {
  RegisterRigidBodyComponentTypes();
  // The two sizes lie just either side of the limit of 1: 0.70 · 1.414 = 0.99 and 0.71 · 1.414 =
  // 1.004.
  BreakTestCollider small(0.70f);  // horizontal radius 0.99
  BreakTestCollider large(0.71f);  // horizontal radius 1.004
  // Large enough to pass the size rule, so that a refusal can only come from the layer.
  BreakTestCollider onAILayer(5.0f, kLAYER_AI);
  struct Case {
    const char* what;
    CoPhysics* collider;
    // Held as a plain integer so that a case can pass 6, a value past the last condition.
    s32 condition;
    bool broken;
  } cases[] = {
      {"no collider", nullptr, kBCC_Any, false},
      {"collider on the AI layer", &onAILayer.body, kBCC_Any, false},
      {"none", &large.body, kBCC_None, false},
      {"a value past the last", &large.body, 6, false},
      {"large: radius below 1", &small.body, kBCC_Large, false},
      {"large: radius of 1 or more", &large.body, kBCC_Large, true},
      {"vehicle: no vehicle", &large.body, kBCC_Vehicle, false},
      {"agent without an entity falls back to the size", &large.body, kBCC_Agent, true},
      {"agent without an entity, small", &small.body, kBCC_Agent, false},
      {"any", &small.body, kBCC_Any, true},
      {"same side without an entity", &large.body, kBCC_SameSide, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrokenBy(c.collider, BreakableContactConditions(c.condition)), c.broken) << c.what;
}

// A body that reports itself as a vehicle moving at a set velocity.
struct BreakTestVehicle : CoPhysicsCharacter {
  // Only the reported type is changed; the object is still a character body. The speed reaches the
  // check through the virtual GetVelocity, so no member of a real vehicle is there to be used.
  BreakTestVehicle() { Type = CoPhysicsVehicleBase::GetStaticType(); }
  vec3 GetVelocity() const override { return velocity; }
  vec3 velocity{0, 0, 0};
};

TEST(CoDamageableBase, AVehicleBreaksTheObjectFromTheMinimumSpeedOn) {
  RegisterRigidBodyComponentTypes();
  BreakTestVehicle vehicle;
  vehicle.velocity = vec3(0, 0, 4.9f);
  EXPECT_FALSE(BrokenBy(&vehicle, kBCC_Vehicle, 5.0f));
  // The length is √(9 + 16) = 5: all components count, and a speed equal to the minimum is enough.
  vehicle.velocity = vec3(0, 3, 4);
  EXPECT_TRUE(BrokenBy(&vehicle, kBCC_Vehicle, 5.0f)) << "speed 5";
  vehicle.velocity = vec3(0, 0, 0);
  // The vehicle stands still. A minimum of 0.00001 is treated as none at all, while 0.00002 is
  // already a real minimum that speed 0 does not reach.
  EXPECT_TRUE(BrokenBy(&vehicle, kBCC_Vehicle, 0.00001f)) << "no minimum: any speed";
  EXPECT_FALSE(BrokenBy(&vehicle, kBCC_Vehicle, 0.00002f));
}

class DamageableTest : public WorldObjectFixture {
protected:
  CoPhysicsCharacter* Body(Entity* entity, f32 radius) {
    auto* body = static_cast<CoPhysicsCharacter*>(CoPhysicsCharacter::GetStaticType()->CreateObject());
    body->CapsuleRadius = radius;
    body->CapsuleHeight = 1.0f;
    entity->AddComponent(body);
    body->UpdateBounds();
    // The character layer is needed even for the AI agent's body, because a collider on the AI
    // layer never breaks anything.
    body->SetCollisionLayer(kLAYER_Character);
    return body;
  }
};

TEST_F(DamageableTest, AnAIAgentBreaksItButAPlayerOnlyWhenLarge) {
  Entity* agent = Entity::Create(Name::Intern("BreakTestAgent"), Game(), GetKnownDomain(kKD_Debug));
  agent->AddComponentOfType(CoControllerAI::GetStaticType());
  // A radius of 0.1 gives a horizontal radius of 0.14, far below 1. The size rule therefore fails
  // for both bodies and the kind of controller alone decides.
  CoPhysicsCharacter* agentBody = Body(agent, 0.1f);
  Entity* player = Entity::Create(Name::Intern("BreakTestPlayer"), Game(), GetKnownDomain(kKD_Debug));
  player->AddComponentOfType(CoControllerPlayer::GetStaticType());
  CoPhysicsCharacter* playerBody = Body(player, 0.1f);
  EXPECT_TRUE(BrokenBy(agentBody, kBCC_Agent));
  EXPECT_FALSE(BrokenBy(playerBody, kBCC_Agent));
}

TEST_F(DamageableTest, SameSideBreaksOnlyForAColliderOnTheObjectsSide) {
  // The relation of the collider's team to the object's: row collider,
  // column object.
  u32 objectTeam = 0, friendTeam = 0, otherTeam = 0;
  bool found = false;
  // Searches the relation table for an object team, a team related to it by 1 and a team that is
  // not, so the test does not depend on particular team numbers. The found flag in each loop
  // condition ends all three loops at the first match.
  for (u32 o = 0; o < kTeamRelationCount && !found; ++o)
    for (u32 f = 0; f < kTeamRelationCount && !found; ++f)
      for (u32 x = 0; x < kTeamRelationCount && !found; ++x)
        if (GetTeamRelationValue(f, o) == 1 && GetTeamRelationValue(x, o) != 1) {
          objectTeam = o, friendTeam = f, otherTeam = x;
          found = true;
        }
  ASSERT_TRUE(found);
  auto onTeam = [&](const char* name, u32 value) {
    Entity* entity = Entity::Create(Name::Intern(name), Game(), GetKnownDomain(kKD_Debug));
    static_cast<CoTeam*>(entity->AddComponentOfType(CoTeam::GetStaticType()))->SetTeam(s32(value));
    return entity;
  };
  Entity* object = onTeam("BreakTestObject", objectTeam);
  auto* settings = new CoDamageableBase();
  settings->ContactBreakCondition = kBCC_SameSide;
  // The settings must sit on the object's entity, since the object's side is taken from the team
  // component there.
  object->AddComponent(settings);
  EXPECT_TRUE(CoDamageableBase::IsBrokenBy(Body(onTeam("BreakTestFriend", friendTeam), 0.1f), settings));
  EXPECT_FALSE(CoDamageableBase::IsBrokenBy(Body(onTeam("BreakTestOther", otherTeam), 0.1f), settings));
}

}  // namespace
