// The foot IK node on a real physics world: a static ground plane at 0
// and a ramp that rises along +X, found through the physics ground probe.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anim/ik/blend_node_foot_ik.h"
#include "physics/collision_filter.h"
#include "physics/collision_filter_bullet.h"
#include "physics/foot_ground_probe_physics.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "tests/anim/ik/foot_ik_fixture.h"
#include "tests/anim/ik/leg_rig.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

using namespace animtest;

// A static box; `turn` is its roll about +Z in degrees.
struct StaticBox {
  StaticBox(PhysicsWorld& world_, const vec3& halfExtents, const vec3& at, f32 turn) : world(world_) {
    shape = std::make_unique<btBoxShape>(btVector3(halfExtents.x, halfExtents.y, halfExtents.z));
    AdoptNewShape(shape.get());
    // Mass 0 makes the body static in Bullet, and with no motion state the transform on the next
    // line is its only placement.
    body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shape.get()));
    body->setWorldTransform(btTransform(btQuaternion(btVector3(0, 0, 1), turn * 0.017453292f), btVector3(at.x, at.y, at.z)));
    world.GetDynamicsWorld()->addRigidBody(body.get(), CollisionWordGroupHalf(kLAYER_Fixed),
                                           CollisionWordMaskHalf(kLAYER_Fixed));
  }
  // Boxes are locals of a test, so they leave the world before the fixture destroys it. The body
  // is taken out here, then the members go in reverse order: the body first, then the shape it
  // points to.
  ~StaticBox() { world.RemoveRigidBody(body.get()); }
  PhysicsWorld& world;
  std::unique_ptr<btBoxShape> shape;
  std::unique_ptr<btRigidBody> body;
};

class FootIKOnGround : public FootIKTest {
protected:
  FootGroundProbe& GroundProbe() override { return probe; }
  // Declared before the probe, which is built with its address.
  PhysicsWorld world{vec3(-100, -100, -100), vec3(100, 100, 100), 0};
  PhysicsFootGroundProbe probe{&world};
};

TEST_F(FootIKOnGround, FeetStandOnTheGroundPlaneAndClimbTheRamp) {
  ASSERT_TRUE(world.HasDynamics());
  // Half a height of 1 around a centre at -1 puts the top face at 0.
  StaticBox ground(world, vec3(50, 1, 50), vec3(0, -1, 0), 0);
  MakeSkeleton(LegLayout());
  Array<LegSetup> legs{kMEMTAG_Container};
  legs.PushBack(Leg("L"));
  legs.PushBack(Leg("R"));
  BlendNode_FootIK* ik = Keep(new BlendNode_FootIK(legs, false, true), 14);

  Step({{ik, 1.0f}});
  for (u32 leg = 0; leg < 2; ++leg) {
    EXPECT_TRUE(ik->legState[leg].planted) << leg;
    EXPECT_TRUE(ik->legState[leg].plantTrigger) << leg;
  }
  // More steps give the eased values time to settle before the tight tolerances below.
  for (int i = 0; i < 20; ++i) Step({{ik, 1.0f}});
  EXPECT_NEAR(Model(kLAnkle).translation.y, kAnkleY, 1e-3f) << "the animated height above flat ground";
  EXPECT_NEAR(ik->legState[0].record->groundHeight, 0.0f, 1e-3f);

  // A ramp of 10 degrees whose top passes 0.1 above the origin.
  const f32 slope = 10.0f * 0.017453292f;
  // The +Y axis rolled by the slope about +Z, about (-0.174, 0.985, 0): the normal of the ramp's
  // top face.
  const vec3 up(-std::sin(slope), std::cos(slope), 0);
  // The centre lies half the thickness, 0.5, below the point (0, 0.1, 0) along the normal, at
  // about (0.087, -0.392, 0), so the top face passes through that point.
  StaticBox ramp(world, vec3(3, 0.5f, 3), vec3(0, 0.1f, 0) - up * 0.5f, 10.0f);
  for (int i = 0; i < 40; ++i) Step({{ik, 1.0f}});
  // The ankles stand at x = 0.1 and -0.1, and tan(10 degrees) * 0.1 is about 0.0176, so the ground
  // is near 0.1176 on the left and 0.0824 on the right.
  const f32 leftGround = 0.1f + std::tan(slope) * 0.1f;
  const f32 rightGround = 0.1f - std::tan(slope) * 0.1f;
  EXPECT_NEAR(ik->legState[0].record->groundHeight, leftGround, 2e-3f);
  EXPECT_NEAR(ik->legState[1].record->groundHeight, rightGround, 2e-3f);
  EXPECT_NEAR(Model(kLAnkle).translation.y, leftGround + kAnkleY, 2e-3f);
  EXPECT_NEAR(Model(kRAnkle).translation.y, rightGround + kAnkleY, 2e-3f);
  const vec3 ankleUp = quat::Rotate(Model(kLAnkle).rotation, vec3(0, 1, 0));
  // A dot product of 0.9999 allows a tilt error of about 0.8 degrees.
  EXPECT_GT(vec3::Dot(ankleUp, up), 0.9999f) << "the ankle lies on the ramp";
  EXPECT_TRUE(ik->legState[0].planted);
  EXPECT_FALSE(ik->legState[0].plantTrigger) << "still standing: no new footfall";
}

}  // namespace
