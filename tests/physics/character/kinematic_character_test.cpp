#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "physics/character/character_collision_body.h"
#include "physics/character/kinematic_character.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "tests/physics/character/character_scene.h"
#include "tests/support/collision_matrix_environment.h"

using charactertest::CharacterScene;
using charactertest::kDt;

namespace {

constexpr f32 kRadius = 0.35f;
constexpr u32 kCharacterWord = u32(kLAYER_Character);

// A character body in a scene, stepped the way the character component
// steps it: the world first, then the walk.
struct Walker {
  CharacterScene& scene;
  CharacterCollisionBody body;

  Walker(CharacterScene& s, const vec3& feet) : scene(s) {
    EXPECT_TRUE(body.Create(kRadius, feet));
    scene.Dynamics()->addCollisionObject(body.GetGhost(), CollisionWordGroupHalf(kCharacterWord),
                                         CollisionWordMaskHalf(kCharacterWord));
    scene.Dynamics()->addAction(body.GetController());
    body.SetDynamicsWorld(scene.Dynamics());
  }
  ~Walker() {
    scene.Dynamics()->removeAction(body.GetController());
    scene.Dynamics()->removeCollisionObject(body.GetGhost());
  }
  vec3 Feet() const { return body.GetGhostOrigin() - body.GetCentreOffset(); }
  void Walk(const vec3& velocity, int ticks) {
    for (int i = 0; i < ticks; ++i) {
      scene.physics.Step(kDt);
      body.SetWalkMove(velocity * kDt);
      body.Step(kDt);
    }
  }
  CharacterCollisionBody::ContactState Contact() const {
    CharacterCollisionBody::ContactState state;
    body.ReadContactState(state);
    return state;
  }
};

}  // namespace

TEST(CharacterCollisionBody, IsAPaddedSphereGhostOfACharacterWithoutContactResponse) {
  CharacterCollisionBody body;
  ASSERT_TRUE(body.Create(0.5f, vec3(1, 2, 3)));
  EXPECT_EQ(body.GetCentreOffset(), vec3(0, 0.5f, 0));
  EXPECT_EQ(body.GetGhostOrigin(), vec3(1, 2.5f, 3));
  EXPECT_EQ(body.GetGhost()->getCollisionFlags(), 4 | 16);
  EXPECT_FLOAT_EQ(f32(body.GetSphere()->getMargin()), 0.5f);
  EXPECT_FLOAT_EQ(f32(body.GetSphere()->getRadius()), 0.5f);
  EXPECT_NE(GetShapeUserWord(body.GetSphere()) & kShapeOwnedFlag, 0u);
  // The broadphase box starts 0.2 beyond the sphere on every side.
  btTransform at;
  at.setIdentity();
  btVector3 lo, hi;
  body.GetSphere()->getAabb(at, lo, hi);
  EXPECT_FLOAT_EQ(f32(lo.x()), -0.7f);
  EXPECT_FLOAT_EQ(f32(lo.y()), -0.7f);
  EXPECT_FLOAT_EQ(f32(hi.z()), 0.7f);
  const kwKinematicCharacter& controller = *body.GetController();
  EXPECT_FLOAT_EQ(controller.stepHeight, 0.15f);
  EXPECT_FLOAT_EQ(controller.fallSpeed, 9.8f);
  EXPECT_FLOAT_EQ(controller.walkableSlopeCosine, std::cos(0.6981317f));
  EXPECT_TRUE(controller.useGhostSweep);

  CharacterCollisionBody::ContactState contact;
  contact.onGround = true;
  body.ReadContactState(contact);
  EXPECT_FALSE(contact.onGround);
  EXPECT_FALSE(contact.onSteepGround);
  EXPECT_EQ(contact.normal, vec3(0, 1, 0));
  EXPECT_EQ(contact.userWord, 0u);
}

TEST(KinematicCharacter, SafeNormalizeUsesTheFastInverseRootAndZeroesTinyVectors) {
  const btVector3 v = kwKinematicCharacter::SafeNormalize(btVector3(3, 0, 4));
  EXPECT_EQ(f32(v.x()), 3.0f * Math::FastInvSqrt(25.0f));
  EXPECT_NEAR(f32(v.length()), 1.0f, 1e-5f);
  EXPECT_EQ(kwKinematicCharacter::SafeNormalize(btVector3(1e-4f, 0, 0)), btVector3(0, 0, 0));
}

TEST(KinematicCharacter, SlidesAlongWallsClimbsStepsAndStopsAtSteepSlopes) {
  const f32 slope = 1.0471976f;  // 60 degrees
  struct Case {
    const char* what;
    void (*build)(CharacterScene&);
    vec3 start;
    vec3 velocity;
    int ticks;
    vec3 expected;
    f32 tolerance;
  } cases[] = {
      // The wall's face is at x = 2: the sphere stops about a radius
      // before it (the library's cast keeps a little more) and keeps the
      // part of the walk along the wall.
      {"into a wall at an angle",
       [](CharacterScene& s) {
         s.Ground();
         s.Box(vec3(0.5f, 2, 10), vec3(2.5f, 2, 0));
       },
       vec3(0, 0, 0), vec3(3, 0, 3), 30, vec3(2 - kRadius - 0.03f, 0, 3), 0.05f},
      // A step of 0.15 is climbed by the unconditional step up (grazing
      // its edge costs a little of the walk).
      {"up a 0.15 step",
       [](CharacterScene& s) {
         s.Ground();
         s.Box(vec3(5, 0.075f, 5), vec3(6, 0.075f, 0));
       },
       vec3(0, 0, 0), vec3(3, 0, 0), 30, vec3(2.9f, 0.15f, 0), 0.1f},
      // A slope of 60 degrees whose foot is at x = 1: the walk ends on
      // steep ground, so every step puts the character back.
      {"up a slope over 40 degrees",
       [](CharacterScene& s) {
         s.Ground();
         const f32 a = 1.0471976f;
         // A slab turned about z whose lower face meets the ground at x = 1.
         s.Box(vec3(3, 0.5f, 5), vec3(1 + 3 * std::cos(a) + 0.5f * std::sin(a), 3 * std::sin(a) - 0.5f * std::cos(a), 0), 0,
               a);
       },
       vec3(0, 0, 0), vec3(2, 0, 0), 30, vec3(1 - kRadius * std::tan((3.14159265f / 2 - 1.0471976f) / 2), 0, 0),
       0.12f},
  };
  (void)slope;
  for (const Case& c : cases) {
    CharacterScene scene;
    c.build(scene);
    Walker walker(scene, c.start);
    walker.Walk(vec3(0, 0, 0), 2);
    walker.Walk(c.velocity, c.ticks);
    const vec3 feet = walker.Feet();
    EXPECT_NEAR(feet.x, c.expected.x, c.tolerance) << c.what;
    EXPECT_NEAR(feet.y, c.expected.y, c.tolerance) << c.what;
    EXPECT_NEAR(feet.z, c.expected.z, c.tolerance) << c.what;
    EXPECT_TRUE(walker.Contact().onGround) << c.what;
  }
}

TEST(KinematicCharacter, StandingStillOnWalkableGroundLeavesTheGhostAlone) {
  CharacterScene scene;
  scene.Ground();
  Walker walker(scene, vec3(0, 0.05f, 0));
  walker.Walk(vec3(0, 0, 0), 3);
  ASSERT_TRUE(walker.Contact().onGround);
  // Lift the ghost a little: standing still on walkable ground does not
  // even step down.
  btTransform t = walker.body.GetGhost()->getWorldTransform();
  t.setOrigin(t.getOrigin() + btVector3(0, 0.1f, 0));
  walker.body.GetGhost()->setWorldTransform(t);
  const vec3 before = walker.body.GetGhostOrigin();
  walker.Walk(vec3(0.04f, 0, 0), 1);  // 0.0013 per tick: below 0.0025
  EXPECT_EQ(walker.body.GetGhostOrigin(), before);
}

TEST(KinematicCharacter, StandingOnASteepSlopeSlidesDownByTheTicksFall) {
  CharacterScene scene;
  const f32 a = 1.0471976f;  // 60 degrees, rising towards +x
  scene.Box(vec3(10, 0.5f, 5), vec3(0, 0, 0), 0, a);
  const vec3 normal(-std::sin(a), std::cos(a), 0);
  const vec3 surface(-0.5f * std::sin(a), 0.5f * std::cos(a), 0);
  // The sphere's distance from the slope's plane.
  auto height = [&](const vec3& centre) { return vec3::Dot(centre - surface, normal); };
  Walker walker(scene, surface + normal * (kRadius + 0.01f) - vec3(0, kRadius, 0));
  // Straight down, the slope is 0.72 away: a few ticks of fall first.
  walker.Walk(vec3(0, 0, 0), 4);
  for (int tick = 0; tick < 4; ++tick) {
    const vec3 before = walker.body.GetGhostOrigin();
    walker.Walk(vec3(0, 0, 0), 1);
    const vec3 after = walker.body.GetGhostOrigin();
    // Down the slope, by at most the tick's fall, never into it.
    EXPECT_LT(after.x, before.x) << tick;
    EXPECT_LT(after.y, before.y) << tick;
    EXPECT_GT((after - before).Length(), 0.1f * 9.8f * kDt) << tick;
    EXPECT_LT((after - before).Length(), 9.8f * kDt + 0.01f) << tick;
    EXPECT_GT(height(after), kRadius - 0.05f) << tick;
    EXPECT_LT(height(after), kRadius + 0.1f) << tick;
  }
}

TEST(KinematicCharacter, AWalkOffALedgeComesLooseFromTheGround) {
  CharacterScene scene;
  scene.Box(vec3(1, 1, 5), vec3(0, -1, 0));
  Walker walker(scene, vec3(0, 0.02f, 0));
  walker.Walk(vec3(0, 0, 0), 2);
  ASSERT_TRUE(walker.Contact().onGround);
  walker.Walk(vec3(4, 0, 0), 15);
  // Far past the edge and falling: no contact, whatever normal the last
  // contact left behind.
  EXPECT_GT(walker.Feet().x, 1.5f);
  EXPECT_LT(walker.Feet().y, -0.5f);
  const CharacterCollisionBody::ContactState contact = walker.Contact();
  EXPECT_FALSE(contact.onGround);
  EXPECT_FALSE(contact.onSteepGround);
  EXPECT_EQ(contact.normal, vec3(0, 1, 0));
}

TEST(KinematicCharacter, SweepsPassThroughTriggerGhostsButStopAtCharacterObjects) {
  for (bool character : {false, true}) {
    CharacterScene scene;
    scene.Ground();
    btBoxShape shape(btVector3(0.5f, 1, 2));
    btPairCachingGhostObject other;
    other.setCollisionShape(&shape);
    other.setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                            (character ? btCollisionObject::CF_CHARACTER_OBJECT : 0));
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(2, 1, 0));
    other.setWorldTransform(t);
    scene.Dynamics()->addCollisionObject(&other, CollisionWordGroupHalf(u32(kLAYER_PlayerCharacter)),
                                         CollisionWordMaskHalf(u32(kLAYER_PlayerCharacter)));
    {
      Walker walker(scene, vec3(0, 0.02f, 0));
      walker.Walk(vec3(0, 0, 0), 2);
      walker.Walk(vec3(3, 0, 0), 30);
      if (character)
        EXPECT_NEAR(walker.Feet().x, 1.5f - kRadius, 0.05f);
      else
        EXPECT_GT(walker.Feet().x, 2.9f);
    }
    scene.Dynamics()->removeCollisionObject(&other);
  }
}

TEST(CharacterCollisionBody, PushesTouchedDynamicBodiesWithCappedImpulsesAndItsWeight) {
  const f32 mass = 80.0f;
  struct Case {
    const char* what;
    vec3 boxCentre;  // the character's sphere is centred at (0, 0.35, 0)
    f32 boxMass;
    vec3 boxVelocity;
    vec3 planned;
    f32 strength;
    f32 resist;
    bool immovable;
    vec3 expected;
  } cases[] = {
      // The contact lies on the line through the box's centre: k is the
      // box's mass, 10.
      {"walking into a light box", vec3(0.86f, 0.35f, 0), 10, vec3(0, 0, 0), vec3(3, 0, 0), 1000, 1000, false,
       vec3(27, 0, 0)},
      {"the push limited by Strength x dt", vec3(0.86f, 0.35f, 0), 10, vec3(0, 0, 0), vec3(3, 0, 0), 300, 1000,
       false, vec3(10, 0, 0)},
      {"a box coming at the character, resisted by ResistStrength x dt", vec3(0.86f, 0.35f, 0), 10,
       vec3(-2, 0, 0), vec3(0, 0, 0), 1000, 30, false, vec3(1, 0, 0)},
      {"an immovable character resists a light body with 10,000,000 x dt", vec3(0.86f, 0.35f, 0), 10,
       vec3(-2, 0, 0), vec3(0, 0, 0), 1000, 30, true, vec3(18, 0, 0)},
      {"a penetrating contact adds distance / dt x 0.4", vec3(0.8f, 0.35f, 0), 10, vec3(0, 0, 0), vec3(0, 0, 0),
       1000, 1000, false, vec3(6, 0, 0)},
      {"standing still on a box presses it with its weight", vec3(0, -0.51f, 0), 10, vec3(0, 0, 0),
       vec3(0, 0, 0), 1000, 1000, false, vec3(0, -mass * 10 * kDt, 0)},
      {"a static wall is never pushed", vec3(0.86f, 0.35f, 0), 0, vec3(0, 0, 0), vec3(3, 0, 0), 1000, 1000, false,
       vec3(0, 0, 0)},
  };
  for (const Case& c : cases) {
    CharacterScene scene;
    CoPhysics* box = scene.Box(vec3(0.5f, 0.5f, 0.5f), c.boxCentre, c.boxMass);
    Walker walker(scene, vec3(0, 0, 0));
    scene.Dynamics()->performDiscreteCollisionDetection();
    scene.bodies.back()->setLinearVelocity(btVector3(c.boxVelocity.x, c.boxVelocity.y, c.boxVelocity.z));
    walker.body.SetStrength(c.strength);
    CharacterPushFacts facts;
    facts.plannedVelocity = c.planned;
    facts.resistStrength = c.resist;
    facts.immovable = c.immovable;
    walker.body.PushBodies(vec3(0, -10, 0), kDt, mass, facts);
    const vec3 impulse = box->GetPendingImpulse();
    EXPECT_NEAR(impulse.x, c.expected.x, 0.05f) << c.what;
    EXPECT_NEAR(impulse.y, c.expected.y, 0.05f) << c.what;
    EXPECT_NEAR(impulse.z, c.expected.z, 0.05f) << c.what;
  }
}
