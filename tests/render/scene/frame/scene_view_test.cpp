/*
 * Checks how a SceneView is derived from a camera and adjusted afterwards. Build takes a
 * SceneViewCamera and fills in the eye's placement and axes, the matrices between the spaces, the
 * world frustum and the screen metrics. Jitter is applied to a finished view and has to bring the
 * inverse projection along with it, and the packing functions read the view's planes and unit
 * screen. Lenses without extent and projections without an inverse have fixed results, which are
 * checked as well.
 */
#include "render/scene/frame/scene_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "object/entity/co_transform.h"
#include "tests/render/scene/test_camera.h"

namespace {

void ExpectViewVecNear(const vec3& a, const vec3& b, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Compares exactly, without a tolerance, because it is used on matrices that should have been set
// to the identity and not worked out to something close to it.
bool IsIdentity(const mat4& m) {
  const mat4 identity = mat4::Identity();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m.m[i][j] != identity.m[i][j]) return false;
  return true;
}

void ExpectMatrixNear(const mat4& a, const mat4& b, f32 tolerance = 1e-5f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

// A camera of the given lens at the transform.
SceneViewCamera LensCamera(CoTransform* transform, u32 width, u32 height, f32 fov) {
  SceneViewCamera camera = PerspectiveTestCamera(width, height, 0.5f, 500.0f, fov);
  camera.transform = transform;
  // The corners come from the inverse projection, so they are computed after the test camera has
  // filled that in.
  camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  return camera;
}

}  // namespace

TEST(SceneView, ADefaultViewLooksDownPlusZWithIdentitiesAndAHugeSizeFactor) {
  const SceneView view;
  ExpectViewVecNear(view.position, {0, 0, 0}, 0.0f);
  ExpectViewVecNear(view.forward, {0, 0, 1}, 0.0f);
  ExpectViewVecNear(view.up, {0, 1, 0}, 0.0f);
  // Right is forward x up: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0). A default view faces +Z, whereas
  // the built cameras below look along their own -Z.
  ExpectViewVecNear(view.right, {-1, 0, 0}, 0.0f);
  for (const mat4* m : {&view.view, &view.eyeToWorld, &view.projection, &view.inverseProjection, &view.worldToClip,
                        &view.viewToCamWorld, &view.camWorldToView, &view.worldToCamWorld, &view.camWorldToWorld,
                        &view.camWorldToClip})
    EXPECT_TRUE(IsIdentity(*m));
  EXPECT_EQ(view.sizeFactor, 1e9f);
  EXPECT_EQ(view.unitDiagonal, 0.0f);
  EXPECT_EQ(view.width, 0u);
  EXPECT_EQ(view.farPlane, 0.0f);
}

TEST(SceneView, ACameraWithoutOffsetTakesItsWorldPlacementAndAxes) {
  CoTransform transform;
  const quat turn = quat::FromAxisAngle({vec3(0, 1, 0), 90.0f});
  transform.SetLocalTransform({3, 4, 5}, turn);
  SceneView view;
  view.Build(LensCamera(&transform, 1280, 720, 45.0f));
  ExpectViewVecNear(view.position, {3, 4, 5});
  ExpectViewVecNear(view.forward, quat::Rotate(turn, {0, 0, -1}));
  ExpectViewVecNear(view.right, quat::Rotate(turn, {1, 0, 0}));
  // The eye maps to the origin of view space and of cam-world space.
  ExpectViewVecNear(mat4::TransformPoint3(view.view, view.position), {0, 0, 0});
  ExpectViewVecNear(mat4::TransformPoint3(view.worldToCamWorld, view.position), {0, 0, 0});
  // Vectors are rows, so the left matrix applies first: world to cam-world, then cam-world to
  // clip, must equal the direct matrix. The tolerance is wider because two products are compared.
  ExpectMatrixNear(view.worldToCamWorld * view.camWorldToClip, view.worldToClip, 1e-4f);
  // The world frustum holds a point straight ahead and not one behind.
  EXPECT_TRUE(Frustum::TestSphere(view.worldFrustum, view.position + view.forward * 10.0f, 0.1f));
  EXPECT_FALSE(Frustum::TestSphere(view.worldFrustum, view.position - view.forward * 10.0f, 0.1f));
}

TEST(SceneView, TheViewOffsetMovesTheEyeInsideTheCamera) {
  CoTransform transform;
  transform.SetLocalTransform({0, 0, 10}, quat::Identity());
  SceneViewCamera camera = LensCamera(&transform, 640, 640, 60.0f);
  camera.offsetPosition = {1, 0, 0};
  camera.offsetRotation = quat::FromAxisAngle({vec3(0, 1, 0), 90.0f});
  SceneView view;
  view.Build(camera);
  // The offset is added to the transform's (0, 0, 10) without being turned by the offset rotation;
  // turned by 90 degrees about Y it would lie along Z instead.
  ExpectViewVecNear(view.position, {1, 0, 10});
  ExpectViewVecNear(view.forward, quat::Rotate(camera.offsetRotation, {0, 0, -1}));
  ExpectViewVecNear(mat4::TransformPoint3(view.view, view.position), {0, 0, 0});
}

TEST(SceneView, ScreenMetricsFollowTheLens) {
  struct Case {
    u32 width, height;
    f32 fov;
    f32 sizeFactor;
  };
  // A square screen has equal unit sides; 45 degrees at 16:9 gives 1.183595.
  const Case cases[] = {{1280, 720, 45.0f, 1.183595f}, {512, 512, 90.0f, 0.70710678f}};
  for (const Case& c : cases) {
    SceneView view;
    view.Build(LensCamera(nullptr, c.width, c.height, c.fov));
    // The size factor is 2 over the diagonal of the screen at distance 1. For 45 degrees at 16:9
    // the height is 2 tan(22.5°) = 0.8284, the width 1.4728 and the diagonal 1.6898, which gives
    // 1.1836. The square 90 degree lens is 2 by 2, so 2 / 2.8284 = 0.7071.
    EXPECT_NEAR(view.sizeFactor, c.sizeFactor, 1e-5f);
    EXPECT_NEAR(view.unitWidth, view.unitHeight * view.aspect, 1e-6f);
    // The value is below a millionth for the 1280 wide case, hence the very small tolerance.
    EXPECT_NEAR(view.pixelFactor, view.unitWidth * view.unitHeight / f32(c.width * c.width), 1e-12f);
    if (c.width == c.height) {
      EXPECT_EQ(view.unitWidth, view.unitHeight);
    }
  }
}

TEST(SceneView, ADegenerateLensCountsAsCoveringTheScreen) {
  SceneView view;
  // With no angle the screen at distance 1 has no diagonal to divide by, and the factor falls back
  // to the 1e9 of a default view.
  view.Build(LensCamera(nullptr, 100, 100, 0.0f));
  EXPECT_EQ(view.sizeFactor, 1e9f);
  // A screen of no size (before the back buffer exists).
  view.Build(LensCamera(nullptr, 0, 0, 45.0f));
  EXPECT_EQ(view.sizeFactor, 1e9f);
  // The factor divides by the width squared, so a width of 0 must give 0 and not an infinity or a
  // NaN.
  EXPECT_EQ(view.pixelFactor, 0.0f);
}

TEST(SceneView, JitterWithoutSupersamplingLeavesTheProjection) {
  // Both start at 1 so that the zeros below prove the function writes its outputs even when there
  // is nothing to jitter.
  f32 x = 1.0f, y = 1.0f;
  ComputeProjectionJitter(1, 1280.0f, 720.0f, 0.0f, 0.0f, x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  SceneView view;
  view.Build(LensCamera(nullptr, 1280, 720, 45.0f));
  const mat4 before = view.projection;
  view.ApplyProjectionJitter(x, y);
  ExpectMatrixNear(view.projection, before, 0.0f);
  // Two samples per axis move by half a sample.
  ComputeProjectionJitter(2, 1280.0f, 720.0f, 0.0f, 0.0f, x, y);
  // Clip space is 2 high, so one of 720 rows takes 2 / 720 and half a row is 1 / 720.
  EXPECT_FLOAT_EQ(y, 1.0f / 720.0f);
  view.ApplyProjectionJitter(0.25f, 0.0f);
  // Jitter changes the projection in place; the product is the identity only if the inverse was
  // worked out again from the jittered matrix.
  ExpectMatrixNear(view.projection * view.inverseProjection, mat4::Identity(), 1e-4f);
}

TEST(SceneView, ASingularJitteredProjectionKeepsTheIdentityInverse) {
  SceneView view;
  // A zero matrix has no inverse. The view must then keep a usable matrix and not one full of
  // NaNs.
  view.projection = mat4::Zero();
  view.ApplyProjectionJitter(0.5f, 0.5f);
  EXPECT_TRUE(IsIdentity(view.inverseProjection));
}

TEST(SceneView, CameraConstantsPackThePlanesAndTheUnitScreen) {
  SceneView view;
  view.nearPlane = 1.0f;
  view.farPlane = 1001.0f;
  view.unitWidth = 2.0f;
  view.unitHeight = 1.5f;
  f32 planes[4], screen[4];
  CameraZPlanes(view, planes);
  CameraUnitScreen(view, screen);
  EXPECT_EQ(planes[0], 1.0f);
  EXPECT_EQ(planes[1], 1001.0f);
  // Both entries come to 1001 / (1 - 1001) = -1.001.
  EXPECT_FLOAT_EQ(planes[2], 1001.0f / -1000.0f);
  EXPECT_FLOAT_EQ(planes[3], 1001.0f / -1000.0f);
  // The first pair is one corner of the unit screen and the second the step to the opposite one: 1
  // - 2 = -1 across and -0.75 + 1.5 = 0.75 up.
  EXPECT_EQ(screen[0], 1.0f);
  EXPECT_EQ(screen[1], -0.75f);
  EXPECT_EQ(screen[2], -2.0f);
  EXPECT_EQ(screen[3], 1.5f);
}
