/*
 * Tests CoPhysicsTrigger in a Bullet world: which region shape it builds, whom it reports, and how
 * its collision word and active flag act on the region. The fixture sets a trigger's shape,
 * attaches it to an entity and hooks up a shared log, in which "+walker/" is an entry and
 * "/-walker" an exit. Tests then place entities, run the world for some steps and compare the log.
 * The shape has to be set before the component is attached, since a later write leaves the region
 * as it is.
 */
#include "game/interaction/co_physics_trigger.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/notify_ghost.h"
#include "tests/game/interaction/trigger_test_world.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

using TriggerLog = triggertest::NotificationLog;

struct PhysicsTriggerTest : testing::Test {
  LocomotionWorld ground;
  TriggerLog log;

  // A trigger at `at` whose shape `shape` sets before it is attached.
  template <class Shape>
  CoPhysicsTrigger* Trigger(const vec3& at, Shape shape) {
    // The order matters: the region takes the shape the trigger has when AddComponent attaches it,
    // so the callback runs first. The listener joins afterwards, but before the test runs any
    // step.
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* trigger = new CoPhysicsTrigger();
    trigger->SetWorldPosition(at);
    shape(trigger);
    entity->AddComponent(trigger);
    trigger->AddListener(&log);
    return trigger;
  }
  CoPhysicsTrigger* SphereTrigger(const vec3& at, f32 radius) {
    return Trigger(at, [radius](CoPhysicsTrigger* t) { t->SetSphere(Sphere{vec3(0, 0, 0), radius}); });
  }
  Entity* Named(const char* name, const vec3& at) {
    Entity* entity = ground.Character(at);
    entity->SetName(Name::Intern(name));
    return entity;
  }
  // The entity must carry a CoPhysicsCharacter, as those from Named do; the result of the lookup
  // is used directly.
  static void Place(Entity* entity, const vec3& at) {
    entity->GetComponent<CoPhysicsCharacter>()->SetWorldPosition(at);
  }
};

}  // namespace

TEST_F(PhysicsTriggerTest, EntitiesTouchingTheShapeAreReportedAsTheyComeAndGo) {
  // The walker starts 20 away from a sphere of radius 3, is then put 1 to the side of its centre,
  // and last 20 away on the other side. The log isn't cleared between the moves, so the final
  // comparison also proves that the entry was reported once.
  SphereTrigger(vec3(0, 1, 0), 3);
  Entity* walker = Named("walker", vec3(20, 0, 0));
  ground.Run(3);
  EXPECT_TRUE(log.lines.empty());
  Place(walker, vec3(1, 0, 0));
  ground.Run(3);
  EXPECT_EQ(log.lines, std::vector<std::string>{"+walker/"});
  Place(walker, vec3(-20, 0, 0));
  ground.Run(30);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"+walker/", "/-walker"}));
}

TEST_F(PhysicsTriggerTest, ADeletedEntityLeavesWithItsPreviousRecord) {
  CoPhysicsTrigger* trigger = SphereTrigger(vec3(0, 1, 0), 3);
  Entity* doomed = Named("doomed", vec3(0, 0, 0));
  ground.Run(3);
  ASSERT_EQ(log.lines, std::vector<std::string>{"+doomed/"});
  ASSERT_TRUE(trigger->ContainsEntity(doomed));
  // The deletion is flushed before the next step, so the entity no longer exists when its exit is
  // logged, and "?" stands in place of the name.
  doomed->QueueDelete();
  ground.world->FlushDeletions();
  ground.Run(3);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], "/-?") << "the record of the previous update, whose entity is gone";
  EXPECT_FALSE(trigger->HasEntitiesInside());
}

TEST_F(PhysicsTriggerTest, TheShapeFollowsTheVolumesKind) {
  struct Case {
    const char* what;
    void (*shape)(CoPhysicsTrigger*);
    int type;  // the library's shape type; -1: no region
    // Type of the compound's first child; -1 where no child is checked.
    int childType;
  };
  // A compound appears when the volume sits off or turned against the region's origin: a centre
  // 0.00002 up is already enough, as is a yaw of 30 degrees, while the identity transform gets the
  // bare box. A radius of -2 still yields a sphere, but NaN or infinity in the size yields no
  // region.
  const Case cases[] = {
      {"box", [](CoPhysicsTrigger* t) { t->SetAABB(Box3(vec3(2, 0, 0), vec3(4, 2, 6))); }, BOX_SHAPE_PROXYTYPE, -1},
      {"centred sphere", [](CoPhysicsTrigger* t) { t->SetSphere(Sphere{vec3(0, 0, 0), -2}); }, SPHERE_SHAPE_PROXYTYPE,
       -1},
      {"off-centre sphere", [](CoPhysicsTrigger* t) { t->SetSphere(Sphere{vec3(0, 0.00002f, 0), 2}); },
       COMPOUND_SHAPE_PROXYTYPE, SPHERE_SHAPE_PROXYTYPE},
      {"identity oriented box",
       [](CoPhysicsTrigger* t) {
         OrientedBox3 box;
         box.transform = mat4::Identity();
         box.halfExtents = vec3(1, 2, 3);
         t->SetOBB(box);
       },
       BOX_SHAPE_PROXYTYPE, -1},
      {"turned oriented box",
       [](CoPhysicsTrigger* t) {
         OrientedBox3 box;
         box.transform = mat4::RotationY(30);
         box.halfExtents = vec3(1, 2, 3);
         t->SetOBB(box);
       },
       COMPOUND_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE},
      {"non-finite box", [](CoPhysicsTrigger* t) { t->SetAABB(Box3(vec3(0, 0, 0), vec3(std::numeric_limits<f32>::quiet_NaN(), 1, 1))); }, -1, -1},
      {"infinite sphere",
       [](CoPhysicsTrigger* t) { t->SetSphere(Sphere{vec3(0, 0, 0), std::numeric_limits<f32>::infinity()}); }, -1,
       -1},
  };
  for (const Case& c : cases) {
    CoPhysicsTrigger* trigger = Trigger(vec3(0, 5, 0), c.shape);
    btCollisionShape* shape = trigger->GetRegionShape();
    if (c.type < 0) {
      EXPECT_EQ(trigger->GetRegion(), nullptr) << c.what;
      continue;
    }
    ASSERT_NE(trigger->GetRegion(), nullptr) << c.what;
    ASSERT_NE(shape, nullptr) << c.what;
    EXPECT_EQ(shape->getShapeType(), c.type) << c.what;
    if (c.childType >= 0) {
      EXPECT_EQ(static_cast<btCompoundShape*>(shape)->getChildShape(0)->getShapeType(), c.childType) << c.what;
    }
  }
}

TEST_F(PhysicsTriggerTest, TheBoxIsCentredOnTheEntityAndTurnsWithIt) {
  // Only the size counts: x from 10 to 30 gives a half length of 10, so the region covers x -10 to
  // 10 and z -1 to 1 around the entity. East at x 8 is inside and north at z 8 is not.
  CoPhysicsTrigger* trigger = Trigger(vec3(0, 1, 0), [](CoPhysicsTrigger* t) {
    t->SetAABB(Box3(vec3(10, 0, 0), vec3(30, 2, 2)));  // 20 long in x, centre ignored
  });
  Entity* east = Named("east", vec3(8, 0, 0));
  Entity* north = Named("north", vec3(0, 0, 8));
  ground.Run(3);
  EXPECT_TRUE(trigger->ContainsEntity(east));
  EXPECT_FALSE(trigger->ContainsEntity(north));
  // A yaw of 90 degrees lays the long side along z, which swaps the two results.
  trigger->SetWorldRotation(quat::FromEulerDegrees(Euler{0, 90, 0}));
  ground.Run(30);
  EXPECT_FALSE(trigger->ContainsEntity(east));
  EXPECT_TRUE(trigger->ContainsEntity(north)) << "the region turned with its entity";
}

TEST_F(PhysicsTriggerTest, EachWordSetterReplacesOnlyItsBitsAndAChangeOnlyRequestsAReset) {
  CoPhysicsTrigger unattached;
  EXPECT_EQ(unattached.GetCollisionWord(), u32(kQUERY_Character));
  unattached.SetTeam(TeamType(5));
  unattached.SetTeamMode(kTCM_Opponent);
  unattached.SetQueryLayer(kQUERY_AllMoving);
  // The layer fills the low bits, the team mode starts at bit 15 and the team at bit 17: 2 << 15
  // is 65536 and 5 << 17 is 655360.
  EXPECT_EQ(unattached.GetCollisionWord(), u32(kQUERY_AllMoving) | 2u << 15 | 5u << 17);
  // Going from team 5 to 3 shows that old bits are cleared: binary 101 merely or-ed with 011 would
  // read back as 7.
  unattached.SetTeam(TeamType(3));
  EXPECT_EQ(unattached.GetTeamMode(), kTCM_Opponent);
  EXPECT_EQ(unattached.GetQueryLayer(), kQUERY_AllMoving);
  EXPECT_EQ(unattached.GetTeam(), TeamType(3));

  CoPhysicsTrigger* trigger = SphereTrigger(vec3(0, 1, 0), 2);
  TriggerRegion* region = trigger->GetRegion();
  ASSERT_NE(region, nullptr);
  // Bullet filters pairs by the mask kept in the broadphase proxy, so comparing it before and
  // after shows whether the setter touched that registration.
  const s32 maskBefore = region->GetGhost()->getBroadphaseHandle()->m_collisionFilterMask;
  EXPECT_FALSE(region->IsResetRequested());
  trigger->SetQueryLayer(kQUERY_All);
  EXPECT_EQ(region->GetCollisionWord(), u32(kQUERY_All));
  EXPECT_TRUE(region->IsResetRequested());
  EXPECT_EQ(region->GetGhost()->getBroadphaseHandle()->m_collisionFilterMask, maskBefore)
      << "the ghost keeps its registration";
  ground.Run(1);
  EXPECT_FALSE(region->IsResetRequested());
}

TEST_F(PhysicsTriggerTest, InactiveTheRegionSeesNothingAndReportsNoExitThenReportsAnew) {
  CoPhysicsTrigger* trigger = SphereTrigger(vec3(0, 1, 0), 3);
  Named("stayer", vec3(0, 0, 0));
  ground.Run(3);
  ASSERT_EQ(log.lines, std::vector<std::string>{"+stayer/"});
  // Deactivating unregisters the region at once, without a step. The trigger then holds nobody,
  // which is why an entity that hasn't moved is logged as a new entry after reactivation.
  trigger->SetActive(false);
  EXPECT_FALSE(trigger->GetRegion()->IsRegistered());
  ground.Run(3);
  EXPECT_EQ(log.lines.size(), 1u) << "no exit";
  EXPECT_FALSE(trigger->HasEntitiesInside());
  trigger->SetActive(true);
  ground.Run(3);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"+stayer/", "+stayer/"}));
}

TEST_F(PhysicsTriggerTest, AShapeWrittenAfterAttachChangesNothing) {
  CoPhysicsTrigger* trigger = SphereTrigger(vec3(0, 1, 0), 1);
  btCollisionShape* shape = trigger->GetRegionShape();
  // Radius 30 would take in the character at x 10; radius 1 doesn't.
  trigger->SetSphere(Sphere{vec3(0, 0, 0), 30});
  Named("far", vec3(10, 0, 0));
  ground.Run(3);
  EXPECT_EQ(trigger->GetRegionShape(), shape);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PhysicsTriggerTest, AShapelessTriggerHasNoRegionAndReportsNobody) {
  // The empty callback leaves the volume unset at attach. The kind still reads kTSK_AABB
  // afterwards, so a shape kind is no sign that a region exists.
  CoPhysicsTrigger* trigger = Trigger(vec3(0, 1, 0), [](CoPhysicsTrigger*) {});
  Named("inside", vec3(0, 0, 0));
  ground.Run(3);
  EXPECT_EQ(trigger->GetRegion(), nullptr);
  EXPECT_EQ(trigger->GetShapeKind(), kTSK_AABB) << "the base's box comes after the shape was looked at";
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PhysicsTriggerTest, APushedCrateRollsIntoAPondThatLooksForMovingProps) {
  // The near face lies at x 6, so a crate of half width 0.5 touches it once its centre reaches x
  // 5.5.
  CoPhysicsTrigger* pond = Trigger(vec3(8, 0, 0), [](CoPhysicsTrigger* t) {
    t->SetAABB(Box3(vec3(-2, -1, -2), vec3(2, 1, 2)));
    t->SetQueryLayer(kQUERY_AllMoving);
  });
  // A crate on the dressing layer, resting on the ground at the origin.
  btBoxShape crateShape(btVector3(0.5f, 0.5f, 0.5f));
  // For a 10 kg unit cube Bullet computes 10 / 12 * (1 + 1), about 1.67 per axis. Left at zero,
  // the body couldn't rotate.
  btVector3 inertia(0, 0, 0);
  crateShape.calculateLocalInertia(10, inertia);
  btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(10, nullptr, &crateShape, inertia));
  body.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0.5f, 0)));
  // Setting a velocity doesn't wake a sleeping Bullet body, so the crate is kept from falling
  // asleep before the push.
  body.setActivationState(DISABLE_DEACTIVATION);
  auto* crate = new Entity();
  crate->SetWorld(ground.world.get());
  crate->SetName(Name::Intern("Crate"));
  auto* physics = new CoPhysics();
  crate->AddComponent(physics);
  physics->SetBody(&body, CollisionWordGroupHalf(kLAYER_Dressing), CollisionWordMaskHalf(kLAYER_Dressing));
  physics->AddToWorld(ground.physics, false);
  ground.Run(3);
  EXPECT_TRUE(log.lines.empty());
  body.setLinearVelocity(btVector3(6, 0, 0));  // the push
  // Stops at the first log line, before the crate could leave again and add an exit; 60 steps
  // bound the wait if it doesn't arrive.
  for (int i = 0; i < 60 && log.lines.empty(); ++i) ground.Run(1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"+Crate/"});
  EXPECT_TRUE(pond->ContainsEntity(crate));
  crate->QueueDelete();
  ground.world->FlushDeletions();
  // Body and shape live on this function's stack while the physics world outlives it, so the world
  // must let go of the body before returning.
  ground.physics->RemoveRigidBody(&body);
}
