/*
 * Checks the camera component from its lens to its view queries. Most tests use a loose camera
 * with no entity or world, change one setting and read back the projection, the planes or the
 * cache stamp. Setters only mark the cached matrices as stale and the next view request rebuilds
 * them, which is why several tests call GetView before looking at the cache. The occlusion tests
 * at the end need a physics world and place static boxes between the camera and a target.
 */
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "camera/co_camera.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"
#include "tests/camera/camera_physics_fixture.h"
#include "tests/camera/camera_test_support.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

using cameratest::CameraWorldTest;

// A camera component on its own, as the lens tests need it.
std::unique_ptr<CoCamera> LooseCamera(u32 width, u32 height) {
  auto camera = std::make_unique<CoCamera>();
  camera->SetRenderSize(width, height);
  return camera;
}

void ExpectNearVec(const vec3& actual, const vec3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// The angle is vertical. For 1024x768 the aspect is 1.333 against 1.778, so tan(22.5 degrees) =
// 0.4142 grows by 1.333 to 0.5523, which is half of 57.82 degrees. From 0.99 of 16:9 upwards, or
// with KeepFieldOfView set, the angle stays as it was given.
TEST(CoCamera, NarrowScreensWidenTheFieldOfViewToKeepTheWidePictureHorizontally) {
  struct Case {
    u32 width, height;
    f32 fov;
    bool keep;
    f32 expected;
  } const cases[] = {
      {1280, 720, 45.0f, false, 45.0f},
      {1024, 768, 45.0f, false, 57.8224f},
      {1280, 1024, 60.0f, false, 78.7802f},
      {44, 25, 45.0f, false, 45.0f},   // exactly 0.99 of 16:9
      {1024, 768, 45.0f, true, 45.0f},  // kept as it is
  };
  for (const Case& c : cases) {
    auto camera = LooseCamera(c.width, c.height);
    camera->KeepFieldOfView = c.keep;
    camera->SetFieldOfView(c.fov);
    EXPECT_NEAR(camera->EffectiveFieldOfView(), c.expected, 1e-3f) << c.width << "x" << c.height;
  }
  // 1759 / 1000 = 1.759 lies just under the limit of 1.76 that 44x25 meets exactly. No angle is
  // set, so the comparison with 45 rests on the camera's initial angle.
  auto below = LooseCamera(1759, 1000);
  below->KeepFieldOfView = false;
  EXPECT_GT(below->EffectiveFieldOfView(), 45.0f) << "just below 0.99 of 16:9";
}

TEST(CoCamera, TheReferenceProjectionIsTheFieldOfViewAtSixteenByNine) {
  auto camera = LooseCamera(1024, 768);
  camera->KeepFieldOfView = false;
  camera->SetFieldOfView(50.0f);
  const CameraViewInfo reference = camera->GetReferenceView();
  const mat4 expected = mat4::Perspective(50.0f, 16.0f / 9.0f, 1.0f, 4096.0f);
  // Exact equality is possible because the same angle, aspect and planes go through the same
  // function. The camera's 4:3 render size must have no influence here.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(reference.projection->m[r][c], expected.m[r][c]) << r << "," << c;
  const CameraViewInfo screen = camera->GetView();
  const mat4 wide = mat4::Perspective(camera->EffectiveFieldOfView(), 1024.0f / 768.0f, 1.0f, 4096.0f);
  // This element is the vertical scale, which depends on the angle and not on the aspect, so it
  // shows directly which angle was used.
  EXPECT_EQ(screen.projection->m[1][1], wide.m[1][1]) << "the screen uses the widened angle";
  EXPECT_EQ(reference.camera, camera.get());
}

// Dividing a width of 0 by a height of 0 gives NaN, which would spread through the matrix, so all
// 16 elements are checked.
TEST(CoCamera, AZeroSizedCameraStillHasAFiniteProjection) {
  auto camera = LooseCamera(0, 0);
  const CameraViewInfo view = camera->GetView();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(view.projection->m[r][c])) << r << "," << c;
}

TEST(CoCamera, TheNearPlaneIsTheLargestPowerOfTwoNotAboveTheDistance) {
  // 0.3 lies between 0.25 and 0.5 and becomes 0.25; 3 becomes 2. Exact powers must map to
  // themselves, since a logarithm rounded slightly low would halve them. Powers of two are exact
  // in floating point, so the results are compared without a tolerance.
  struct Case {
    f32 distance, expected;
  } const cases[] = {{0.3f, 0.25f}, {3.0f, 2.0f}, {1.0f, 1.0f}, {4.0f, 4.0f}, {8.0f, 8.0f}, {1024.0f, 1024.0f}};
  for (const Case& c : cases) {
    auto camera = LooseCamera(1280, 720);
    camera->SetNearPlane(c.distance);
    EXPECT_EQ(camera->GetNearPlane(), c.expected) << c.distance;
  }
}

TEST(CoCamera, ANearPlaneThatIsNoDistanceIsIgnored) {
  // NaN needs its own case: every ordered comparison with it is false, so a check for distance <=
  // 0 alone would let it through.
  const f32 bad[] = {0.0f, -2.0f, std::numeric_limits<f32>::quiet_NaN()};
  for (f32 distance : bad) {
    auto camera = LooseCamera(1280, 720);
    camera->SetNearPlane(4.0f);
    // Building the view gives the cache a real stamp. Without this call the stamp would still be
    // the stale marker left by SetNearPlane, and a wrong invalidation would go unnoticed.
    camera->GetView();
    const u64 stamp = camera->GetCachedStamp();
    camera->SetNearPlane(distance);
    EXPECT_EQ(camera->GetNearPlane(), 4.0f) << distance;
    EXPECT_EQ(camera->GetCachedStamp(), stamp) << "nothing changed";
  }
}

TEST(CoCamera, DepthOfFieldSettersKeepTheirPlanesApart) {
  auto camera = LooseCamera(1280, 720);
  camera->SetDOFFocusPlane(0.1f);
  EXPECT_FLOAT_EQ(camera->DOFFocusPlane, 3.0f) << "half a unit beyond the near blur";
  // Written directly, past the setter, to fix the focus at 8.5. The two requests that follow lie
  // on the wrong side of it and are held at 8.5 - 0.5 = 8 and 8.5 + 0.5 = 9.
  camera->DOFFocusPlane = 8.5f;
  camera->SetDOFNearPlane(100.0f);
  EXPECT_FLOAT_EQ(camera->DOFNearPlane, 8.0f) << "half a unit before the focus";
  camera->SetDOFFarPlane(1.0f);
  EXPECT_FLOAT_EQ(camera->DOFFarPlane, 9.0f) << "half a unit beyond the focus";

  camera->SetNearPlane(2.0f);
  camera->SetWorldPosition(vec3(0, 0, 0));
  camera->FocusOnPoint(vec3(0, 0, -0.5f));
  EXPECT_FLOAT_EQ(camera->DOFFocusPlane, 2.0f) << "never nearer than the near plane";
  // The focus is the straight-line distance, sqrt(9 + 16) = 5, and not the depth of 4 along the
  // view axis.
  camera->FocusOnPoint(vec3(3, 0, -4));
  EXPECT_FLOAT_EQ(camera->DOFFocusPlane, 5.0f);
}

// From 40 to 80 degrees the focal lengths 1 / tan(20) = 2.747 and 1 / tan(40) = 1.192 average to
// 1.970, which gives 53.83 degrees instead of the 60 of a plain average. An angle of 0 has no
// finite focal length, and that case expects plain halfway, 30.
TEST(CoCamera, BlendingTheFieldOfViewBlendsFocalLengths) {
  struct Case {
    f32 from, to, t, expected;
  } const cases[] = {
      {0.0f, 60.0f, 0.5f, 30.0f}, {60.0f, 60.0f, 0.3f, 60.0f}, {40.0f, 80.0f, 0.5f, 53.835f}, {40.0f, 80.0f, 1.0f, 80.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(CoCamera::BlendFieldOfView(c.from, c.to, c.t), c.expected, 1e-3f) << c.from << " to " << c.to;
}

TEST(CoCamera, TheCacheIsRebuiltOncePerChangeOfTheChainOrTheLens) {
  CoTransform parent;
  CoCamera camera;
  // Linked before the first GetView, so that the count taken as the baseline already includes the
  // parent.
  camera.SetParent(&parent);
  camera.GetView();
  const u32 built = camera.GetRebuildCount();
  camera.GetView();
  camera.GetReferenceView();
  EXPECT_EQ(camera.GetRebuildCount(), built) << "nothing changed";

  parent.SetWorldPosition(vec3(0, 0, 10));
  const CameraViewInfo view = camera.GetView();
  EXPECT_EQ(camera.GetRebuildCount(), built + 1) << "the parent moved";
  // Row 3 of the inverse matrix is the image of the clip-space origin, the centre of the near
  // plane; dividing by its w gives the world position. The camera sits at z = 10 and looks along
  // -z with its near plane at 1, hence 9.
  EXPECT_NEAR((*view.inverseViewProjection).m[3][2] / (*view.inverseViewProjection).m[3][3], 10.0f - 1.0f, 1e-3f)
      << "the near plane's centre moved with the parent";

  camera.SetFieldOfView(70.0f);
  // All bits set marks the cache as stale. The setter does no rebuilding itself; the GetView that
  // follows does.
  EXPECT_EQ(camera.GetCachedStamp(), ~u64(0));
  camera.GetView();
  camera.SetRenderSize(800, 600);
  EXPECT_EQ(camera.GetCachedStamp(), ~u64(0));
  camera.GetView();
  camera.SetNearPlane(2.0f);
  EXPECT_EQ(camera.GetCachedStamp(), ~u64(0));
  camera.GetView();
  camera.ResetToDefaults();
  EXPECT_EQ(camera.GetCachedStamp(), ~u64(0));
  // One rebuild for the parent's move and one each for the angle, the render size and the near
  // plane. ResetToDefaults only marks the cache, and no view is requested after it.
  EXPECT_EQ(camera.GetRebuildCount(), built + 4);
  // Both objects are locals, so the link is cut before their destructors run.
  camera.SetParent(nullptr);
}

TEST(CoCamera, TheStickMapsAlongTheCamerasHorizontalHeading) {
  CoCamera camera;
  ExpectNearVec(CoCamera::StickToWorldDirection(vec2(0, 1), &camera), vec3(0, 0, -1), "stick up");
  ExpectNearVec(CoCamera::StickToWorldDirection(vec2(1, 0), &camera), vec3(1, 0, 0), "stick right");
  const vec2 back = CoCamera::WorldToStickDirection(&camera, vec3(1, 0, 0));
  EXPECT_NEAR(back.x, 1.0f, 1e-5f);
  EXPECT_NEAR(back.y, 0.0f, 1e-5f);

  // Looking down at 40 degrees changes nothing on the ground.
  camera.SetWorldRotation(quat::FromAxisAngle(AxisAngle{vec3(1, 0, 0), -40.0f}));
  // At this pitch the forward axis has a horizontal part of only cos(40) = 0.77. Expecting full
  // length shows that the direction is normalised again after it is flattened.
  ExpectNearVec(CoCamera::StickToWorldDirection(vec2(0, 1), &camera), vec3(0, 0, -1), "pitched stick up");
  ExpectNearVec(CoCamera::StickToWorldDirection(vec2(1, 0), &camera), vec3(1, 0, 0), "pitched stick right");

  // Turned a quarter to the left, stick up walks along -x.
  camera.SetWorldRotation(quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 90.0f}));
  ExpectNearVec(CoCamera::StickToWorldDirection(vec2(0, 1), &camera), vec3(-1, 0, 0), "turned stick up");
  // The inverse mapping has to follow the turn as well: world -x is now straight up on the stick.
  const vec2 stick = CoCamera::WorldToStickDirection(&camera, vec3(-1, 0, 0));
  EXPECT_NEAR(stick.x, 0.0f, 1e-5f);
  EXPECT_NEAR(stick.y, 1.0f, 1e-5f);
}

// A direction need not have unit length: (0, -2, -2) is divided by its length of 2.83, which gives
// -0.7071 twice. A zero direction has nothing to normalise and yields the forward axis -z.
TEST(CoCamera, AimingPointsTheForwardAxisWithoutRoll) {
  struct Case {
    vec3 direction, forward;
  } const cases[] = {
      {vec3(0, 0, 0), vec3(0, 0, -1)},
      {vec3(3, 0, 0), vec3(1, 0, 0)},
      {vec3(0, -2, -2), vec3(0, -0.70710678f, -0.70710678f)},
      {vec3(0, 5, 0), vec3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    CoTransform transform;
    AimTransformAlong(c.direction, &transform);
    ExpectNearVec(transform.GetForward(), c.forward, "forward");
    // A vertical direction has no horizontal heading to derive the right axis from, so the roll
    // check is left to the separate straight-up test below.
    if (c.direction.x != 0 || c.direction.z != 0) {
      EXPECT_NEAR(transform.GetRight().y, 0.0f, 1e-5f) << "no roll";
    }
  }
  CoTransform up;
  AimTransformAlong(vec3(0, 1, 0), &up);
  ExpectNearVec(up.GetRight(), vec3(1, 0, 0), "straight up takes x as right");
}

// ---- Occlusion ----------------------------------------------------------------

class CameraOcclusionTest : public cameratest::CameraPhysicsTest {
protected:
  void TearDown() override {
    // The entities go first because their physics components were added to the world that belongs
    // to the base fixture.
    for (Entity* entity : entities) delete entity;
    CameraPhysicsTest::TearDown();
  }
  btRigidBody* NewBody(const vec3& at) { return CameraPhysicsTest::NewBody(&shape, at); }
  // A static box with no entity.
  void Wall(const vec3& at) {
    physics.GetDynamicsWorld()->addRigidBody(NewBody(at), CollisionWordGroupHalf(kLAYER_Fixed),
                                             CollisionWordMaskHalf(kLAYER_Fixed));
  }
  // A static box that belongs to an entity.
  Entity* OwnedWall(const vec3& at) {
    auto* entity = new Entity();
    // Listed here so that TearDown deletes it. A test that deletes such an entity itself has to
    // take it off the list.
    entities.push_back(entity);
    auto* component = new CoPhysics();
    entity->AddComponent(component);
    component->SetWorldPosition(at);
    // The body is created at the same place as the component, so the collision shape and the
    // entity's transform agree from the start.
    component->SetBody(NewBody(at), CollisionWordGroupHalf(kLAYER_Fixed), CollisionWordMaskHalf(kLAYER_Fixed));
    component->AddToWorld(&physics, false);
    return entity;
  }

  // Half extents of 1, so each box is 2 units wide; every wall in a test shares this one shape.
  btBoxShape shape{btVector3(1, 1, 1)};
  std::vector<Entity*> entities;
};

TEST_F(CameraOcclusionTest, OnlyABodyOfALiveEntityHidesASphere) {
  const Sphere target{vec3(0, 0, -20), 1.0f};
  EXPECT_TRUE(CameraViewInfo::IsSphereVisible(target, camera->GetReferenceView())) << "nothing in between";

  // Covers z from -9 to -11, in front of the target at -20, yet hides nothing because no entity
  // belongs to it.
  Wall(vec3(0, 0, -10));
  EXPECT_TRUE(CameraViewInfo::IsSphereVisible(target, camera->GetReferenceView())) << "geometry without entity";

  // Nearer than the plain wall: its hit is the closest.
  Entity* blocker = OwnedWall(vec3(0.5f, 0, -5));
  EXPECT_FALSE(CameraViewInfo::IsSphereVisible(target, camera->GetReferenceView())) << "an entity's body";
  // The frustum test ignores occluders, so the same sphere can be in view and yet not visible.
  EXPECT_TRUE(CameraViewInfo::IsSphereInView(target, camera->GetReferenceView())) << "still in the frustum";
  EXPECT_TRUE(CoCamera::IsPointOccluded(camera, target.centre));

  // Once its entity is gone the same body hides nothing.
  std::erase(entities, blocker);
  delete blocker;
  EXPECT_FALSE(CoCamera::IsPointOccluded(camera, target.centre)) << "the entity is gone";

  // Lies on the +z side while the camera looks along -z, so the frustum test rejects it without
  // any geometry being involved.
  const Sphere behind{vec3(0, 0, 20), 1.0f};
  EXPECT_FALSE(CameraViewInfo::IsSphereInView(behind, camera->GetReferenceView()));
}

}  // namespace
