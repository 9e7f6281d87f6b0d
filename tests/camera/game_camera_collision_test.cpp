// The game camera's sweep object and collision solve over a real physics
// world.
#include "camera/game_camera_collision.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/linear_cast_shape.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/notify_ghost.h"
#include "physics/physics_world.h"
#include "tests/camera/camera_physics_fixture.h"

namespace {

class CameraCollisionTest : public cameratest::CameraPhysicsTest {
protected:
  void SetUp() override {
    CameraPhysicsTest::SetUp();
    sweep.reset(CreateCameraSweep(&physics));
  }
  void TearDown() override {
    sweep.reset();
    CameraPhysicsTest::TearDown();
  }
  // A static box of the given half extents.
  void Wall(const vec3& at, const vec3& half) {
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(half.x, half.y, half.z)));
    physics.GetDynamicsWorld()->addRigidBody(NewBody(shapes.back().get(), at), CollisionWordGroupHalf(kLAYER_Fixed),
                                             CollisionWordMaskHalf(kLAYER_Fixed));
  }
  // The eye whose near-clip point lies `boom` along +z from the target at
  // the origin, the camera looking along -z at it.
  vec3 EyeForBoom(f32 boom) {
    const vec3 eye(0, 0, boom + camera->GetNearPlane());
    camera->SetWorldPosition(eye);
    return eye;
  }

  std::vector<std::unique_ptr<btBoxShape>> shapes;
  std::unique_ptr<LinearCastShape> sweep;
  CameraSettings profile;
};

TEST_F(CameraCollisionTest, OnlyGeometryAtTheCameraPullsInUnlessEverythingInBetweenCounts) {
  Wall(vec3(0, 0, 2.5f), vec3(2, 2, 0.25f));
  const vec3 eye = EyeForBoom(5.0f);
  vec3 out;
  EXPECT_FALSE(GameCameraCollide(sweep.get(), profile, camera, vec3(), eye, &out));
  EXPECT_EQ(out.z, eye.z) << "the wall does not touch the near-clip point";

  profile.CollideWithObscuringObjects = true;
  EXPECT_TRUE(GameCameraCollide(sweep.get(), profile, camera, vec3(), eye, &out));
  // The sphere stops 0.25 before the wall's face at 2.25.
  EXPECT_NEAR(out.z, 2.0f + camera->GetNearPlane(), 1e-3f);
  EXPECT_EQ(out.x, 0.0f);

  // A wall at the camera itself pulls in either way.
  profile.CollideWithObscuringObjects = false;
  Wall(vec3(0, 0, 5.1f), vec3(2, 2, 0.2f));
  EXPECT_TRUE(GameCameraCollide(sweep.get(), profile, camera, vec3(), eye, &out));
  EXPECT_NEAR(out.z, 2.0f + camera->GetNearPlane(), 1e-3f) << "the nearest hit wins";
}

TEST_F(CameraCollisionTest, AHitRightAtTheTargetLeavesTheNearClipPointThreeTenthsAway) {
  profile.CollideWithObscuringObjects = true;
  Wall(vec3(0, 0, 0.3f + 0.25f), vec3(2, 2, 0.25f));  // face at 0.3: a hit at 0.05 of 5 m
  const vec3 eye = EyeForBoom(5.0f);
  vec3 out;
  ASSERT_TRUE(GameCameraCollide(sweep.get(), profile, camera, vec3(), eye, &out));
  EXPECT_NEAR(out.z - camera->GetNearPlane(), 0.3f, 1e-5f);
}

TEST_F(CameraCollisionTest, ANearClipPointOnTheTargetIsNeverPulledIn) {
  profile.CollideWithObscuringObjects = true;
  Wall(vec3(0, 0, -0.2f), vec3(2, 2, 0.1f));  // touching the sweep's sphere at the target
  CastResult hit;
  EXPECT_FALSE(sweep->Sweep(vec3(), vec3(), &hit)) << "a sweep of no length";
  // A near-clip point a few millionths from the target: the overlapping
  // wall is hit at once, and there is no direction to pull in along.
  ASSERT_TRUE(sweep->Sweep(vec3(), vec3(0, 0, -4e-6f), &hit)) << "the region already overlaps the wall";
  EXPECT_EQ(hit.fraction, 0.0f);
  hit.entity.Release();
  const vec3 eye = EyeForBoom(-4e-6f);
  vec3 out;
  EXPECT_FALSE(GameCameraCollide(sweep.get(), profile, camera, vec3(), eye, &out));
  EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
  EXPECT_EQ(out.z, eye.z);
}

TEST_F(CameraCollisionTest, ShortSweepsTestOnlyWhatTheRegionOverlaps) {
  CastResult hit;
  EXPECT_FALSE(sweep->Sweep(vec3(0, 0, 10), vec3(0, 0, 10), &hit)) << "coinciding ends in open space";

  // A wall 0.5 beyond the end of a short sweep that starts in the open:
  // the region at the start overlaps nothing, so nothing is tested.
  Wall(vec3(0, 0, -1.0f), vec3(2, 2, 0.25f));
  EXPECT_FALSE(sweep->Sweep(vec3(0, 0, 1.0f), vec3(0, 0, -0.25f), &hit));
  EXPECT_EQ(sweep->GetLongSweepCount(), 0u);

  // From where the region touches the wall a short sweep finds it.
  EXPECT_TRUE(sweep->Sweep(vec3(0, 0, -0.6f), vec3(0, 0, -1.0f), &hit));
  EXPECT_EQ(sweep->GetLongSweepCount(), 0u);
  hit.entity.Release();

  // A long sweep casts through the world.
  EXPECT_TRUE(sweep->Sweep(vec3(0, 0, 8.0f), vec3(0, 0, -1.0f), &hit));
  EXPECT_EQ(sweep->GetLongSweepCount(), 1u);
  EXPECT_NEAR(hit.point.z, -0.75f, 1e-3f);
  hit.entity.Release();
}

TEST_F(CameraCollisionTest, TheSweepGhostCarriesTheCastFlags) {
  NotifyGhost* ghost = sweep->GetGhost();
  ASSERT_NE(ghost, nullptr);
  EXPECT_NE(ghost->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE, 0);
  const u32 flags = PhysicsWorld::GetObjectFlags(ghost);
  EXPECT_EQ(flags & (0x80u | 0x800u | 0x1000u), 0x80u | 0x800u | 0x1000u);
  EXPECT_EQ(ghost->getCollisionFlags() & 0x80, 0) << "game flags stay out of the library's word";
  EXPECT_EQ(sweep->GetCollisionWord(), u32(kQUERY_StaticCamera));
  EXPECT_EQ(sweep->resourceHandle, -16);
  EXPECT_TRUE(sweep->IsRegistered());
}

}  // namespace
