#include "core/math/frustum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/containers/array.h"
#include "core/math/mat4.h"

namespace {

void ExpectFrustumVecNear(const vec3& a, const vec3& b, f32 tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A 90° camera at the origin looking down −Z, near 1, far 100.
Frustum TestCameraFrustum() { return Frustum::ComputeCorners(mat4::PerspectiveInverse(90, 1, 1, 100)); }

bool OccluderMaskIsAllOnes(simd::f32x4 mask) { return simd::Mask(mask) == 0xF; }
bool OccluderMaskIsZero(simd::f32x4 mask) { return simd::Mask(mask) == 0; }

TEST(MathFrustum, CornersAndPlanesOfAPerspectiveFollowTheTables) {
  for (const mat4& inverse : {mat4::PerspectiveInverse(90, 1, 1, 100), mat4::Inverse(mat4::Perspective(90, 1, 1, 100))}) {
    const Frustum f = Frustum::ComputeCorners(inverse);
    for (int i = 0; i < 8; ++i) {
      const f32 depth = i < 4 ? 100.0f : 1.0f;
      // Device x and y scale with the depth for a 90° square view.
      ExpectFrustumVecNear(f.corners[i], {Frustum::kCornerNdc[i][0] * depth, Frustum::kCornerNdc[i][1] * depth, -depth},
                           1e-3f);
    }
    ExpectFrustumVecNear(f.planes[Frustum::kNear].normal, {0, 0, 1}, 1e-6f);
    EXPECT_NEAR(f.planes[Frustum::kNear].d, 1, 1e-5f);
    ExpectFrustumVecNear(f.planes[Frustum::kFar].normal, {0, 0, -1}, 1e-6f);
    EXPECT_NEAR(f.planes[Frustum::kFar].d, -100, 1e-3f);
    const f32 h = std::sqrt(0.5f);
    ExpectFrustumVecNear(f.planes[Frustum::kTop].normal, {0, h, h}, 1e-6f);
    ExpectFrustumVecNear(f.planes[Frustum::kBottom].normal, {0, -h, h}, 1e-6f);
    ExpectFrustumVecNear(f.planes[Frustum::kLeft].normal, {-h, 0, h}, 1e-6f);
    ExpectFrustumVecNear(f.planes[Frustum::kRight].normal, {h, 0, h}, 1e-6f);
  }
  const int expected[6][3] = {{4, 6, 7}, {0, 3, 2}, {4, 1, 0}, {6, 2, 3}, {4, 0, 2}, {5, 3, 1}};
  EXPECT_EQ(std::memcmp(expected, Frustum::kPlaneCorners, sizeof expected), 0);
}

TEST(MathFrustum, ASphereTouchingAPlaneFromOutsideIsStillVisible) {
  const Frustum f = TestCameraFrustum();
  EXPECT_TRUE(Frustum::TestSphere(f, {0, 0, -50}, 1));
  // The near plane is z = −1 with its normal +Z.
  EXPECT_TRUE(Frustum::TestSphere(f, {0, 0, 1}, 2));
  EXPECT_FALSE(Frustum::TestSphere(f, {0, 0, 1.001f}, 2));
  EXPECT_TRUE(Frustum::TestSphere(f, {0, 0, -102}, 2));
  EXPECT_FALSE(Frustum::TestSphere(f, {0, 0, -102.01f}, 2));
  // Beside the right plane.
  EXPECT_FALSE(Frustum::TestSphere(f, {60, 0, -50}, 1));
  EXPECT_TRUE(Frustum::TestSphere(f, {60, 0, -50}, 8));
}

TEST(MathFrustum, TransformedSphereScalesTheRadiusByTheFirstRow) {
  const Frustum f = TestCameraFrustum();
  mat4 m = mat4::Identity();
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 4;
  m.m[3][2] = -1.5f;  // centre (0, 0, 0) lands at z = −1.5 ... moved forward below
  Sphere s;
  s.centre = {0, 0, 0.5f};  // to z = 0.5: 1.5 in front of the near plane's outside
  s.radius = 0.3f;          // scaled to 1.2 < 1.5: outside
  EXPECT_FALSE(Frustum::TestSphereTransformed(f, m, s));
  s.radius = 0.4f;          // 1.6: reaches in
  EXPECT_TRUE(Frustum::TestSphereTransformed(f, m, s));
  m.m[0][0] = m.m[0][1] = m.m[0][2] = 0;  // a zero row gives radius 0
  EXPECT_FALSE(Frustum::TestSphereTransformed(f, m, s));
}

TEST(MathFrustum, BoxTestUsesTheCornerNearestTheInside) {
  const Frustum f = TestCameraFrustum();
  EXPECT_TRUE(Frustum::TestBox(f, Box3({-1, -1, -11}, {1, 1, -9})));
  EXPECT_TRUE(Frustum::TestBox(f, Box3({-1, -1, -2}, {1, 1, 5})));     // straddles the near plane
  EXPECT_FALSE(Frustum::TestBox(f, Box3({-1, -1, 0}, {1, 1, 5})));     // behind the camera
  EXPECT_FALSE(Frustum::TestBox(f, Box3({20, -1, -11}, {21, 1, -9})));  // right of the view
  EXPECT_TRUE(Frustum::TestBox(f, Box3({-1000, -1000, -1000}, {1000, 1000, 1000})));
}

TEST(MathFrustum, FrustumTestFindsASeparatingPlane) {
  const Frustum f = TestCameraFrustum();
  EXPECT_TRUE(Frustum::TestFrustum(f, f));
  mat4 behind = mat4::Identity();
  behind.m[3][2] = 500;
  const Frustum moved = Frustum::Transform(behind, f);
  EXPECT_FALSE(Frustum::TestFrustum(f, moved));
  EXPECT_FALSE(Frustum::TestFrustum(moved, f));
  behind.m[3][2] = 50;
  EXPECT_TRUE(Frustum::TestFrustum(f, Frustum::Transform(behind, f)));
}

// The frustum test weighs four planes at a time: it must still agree with
// the plane-by-plane rule (apart when one plane of either frustum has all
// the other's corners outside) for every plane, on every side.
TEST(MathFrustum, FrustumTestAgreesWithThePlaneByPlaneRuleOnEverySide) {
  auto apart = [](const Frustum& a, const Frustum& b) {
    for (int p = 0; p < 6; ++p) {
      bool allOutsideOfB = true, allOutsideOfA = true;
      for (int i = 0; i < 8; ++i) {
        allOutsideOfB = allOutsideOfB && b.planes[p].Distance(a.corners[i]) > 0;
        allOutsideOfA = allOutsideOfA && a.planes[p].Distance(b.corners[i]) > 0;
      }
      if (allOutsideOfB || allOutsideOfA) return true;
    }
    return false;
  };
  const Frustum camera = TestCameraFrustum();
  const Frustum narrow = Frustum::ComputeCorners(mat4::PerspectiveInverse(20, 1, 0.5f, 10));
  u32 apartCount = 0, meetCount = 0;
  for (f32 yaw : {0.0f, 50.0f, 135.0f, 230.0f})
    for (f32 x : {-150.0f, -60.0f, -5.0f, 0.0f, 5.0f, 60.0f, 150.0f})
      for (f32 y : {-120.0f, -2.0f, 0.0f, 2.0f, 120.0f})
        for (f32 z : {-250.0f, -90.0f, -30.0f, 0.0f, 3.0f, 30.0f}) {
          mat4 place = mat4::RotationY(yaw);
          place.m[3][0] = x;
          place.m[3][1] = y;
          place.m[3][2] = z;
          const Frustum light = Frustum::Transform(place, narrow);
          const bool expected = !apart(light, camera);
          EXPECT_EQ(Frustum::TestFrustum(light, camera), expected) << yaw << " " << x << " " << y << " " << z;
          EXPECT_EQ(Frustum::TestFrustum(camera, light), expected) << yaw << " " << x << " " << y << " " << z;
          (expected ? meetCount : apartCount) += 1;
        }
  // Both answers occur, from places on every side of the camera.
  EXPECT_GT(apartCount, 100u);
  EXPECT_GT(meetCount, 20u);
}

TEST(MathFrustum, CapsuleIsCulledOnlyWhenBothEndsAreFartherThanTheRadius) {
  const Frustum f = TestCameraFrustum();
  Capsule c;
  c.a = {0, 0, 3};
  c.b = {0, 0, 4};
  c.radius = 1.5f;
  EXPECT_FALSE(Frustum::TestCapsule(f, c));  // both ends 4 and 5 beyond the near plane
  c.radius = 4.0f;
  EXPECT_TRUE(Frustum::TestCapsule(f, c));
  c.b = {0, 0, -10};
  c.radius = 0;
  EXPECT_TRUE(Frustum::TestCapsule(f, c));   // one end inside
}

TEST(MathFrustum, TransformMovesPlanesAndCornersTogether) {
  const Frustum f = TestCameraFrustum();
  const mat4 m = mat4::FromQuatPosition(quat::FromAxisAngle({{0, 1, 0}, 90}), {10, 0, 0});
  const Frustum g = Frustum::Transform(m, f);
  for (int i = 0; i < 8; ++i) ExpectFrustumVecNear(g.corners[i], mat4::TransformPoint3(m, f.corners[i]), 1e-4f);
  // Every corner still lies on its planes.
  for (int p = 0; p < 6; ++p)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.planes[p].Distance(g.corners[Frustum::kPlaneCorners[p][k]]), 0, 1e-3f);
  // The camera now looks down −X from (10, 0, 0).
  EXPECT_TRUE(Frustum::TestSphere(g, {-40, 0, 0}, 1));
  EXPECT_FALSE(Frustum::TestSphere(g, {10, 0, -50}, 1));
}

TEST(MathFrustum, SliceOfTheWholeDepthReturnsTheSourceCorners) {
  const Frustum f = TestCameraFrustum();
  const f32 depth = vec3::Dot(f.planes[Frustum::kFar].normal, f.corners[0] - f.corners[4]);
  const Frustum whole = Frustum::Slice(f, 0, depth);
  for (int i = 0; i < 8; ++i) ExpectFrustumVecNear(whole.corners[i], f.corners[i], 1e-3f);
  for (int p = 0; p < 6; ++p) {
    ExpectFrustumVecNear(whole.planes[p].normal, f.planes[p].normal, 1e-5f);
    EXPECT_NEAR(whole.planes[p].d, f.planes[p].d, 1e-3f);
  }
  const Frustum middle = Frustum::Slice(f, 9, 10);  // z from −10 to −20
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(middle.corners[i].z, -20, 1e-3f);
    EXPECT_NEAR(middle.corners[i + 4].z, -10, 1e-3f);
  }
  EXPECT_NEAR(middle.planes[Frustum::kNear].d, 10, 1e-3f);  // z + 10
  EXPECT_NEAR(middle.planes[Frustum::kFar].d, -20, 1e-3f);  // −z − 20
  EXPECT_FALSE(Frustum::TestSphere(middle, {0, 0, -5}, 1));
  EXPECT_TRUE(Frustum::TestSphere(middle, {0, 0, -15}, 1));
}

TEST(MathFrustum, ShadowCastersAlongTheViewUseTheFourFarEdges) {
  const Frustum f = TestCameraFrustum();
  Plane planes[Frustum::kMaxShadowPlanes];
  ASSERT_EQ(Frustum::ShadowCasterPlanes(f, {0, 0, -1}, planes), 4);
  // Each plane contains its far edge, moved slightly outward, and holds the
  // frustum inside.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(planes[i].normal.z, 0, 1e-6f);
    EXPECT_NEAR(planes[i].normal.Length(), 1, 1e-6f);
    for (const vec3& corner : f.corners) EXPECT_LT(planes[i].Distance(corner), 0.0f);
  }
  // far–left first: the plane x = −100 with its normal −X.
  ExpectFrustumVecNear(planes[0].normal, {-1, 0, 0}, 1e-6f);
  EXPECT_NEAR(planes[0].d, 1.002f * -100.0f - 0.01f, 1e-3f);
}

TEST(MathFrustum, ShadowCastersRefuseVolumesWithTooFewOrTooManyPlanes) {
  // A light from the side that faces some planes.
  const Frustum f = TestCameraFrustum();
  Plane planes[Frustum::kMaxShadowPlanes];
  const int sideways = Frustum::ShadowCasterPlanes(f, vec3(1, 0.2f, -0.3f).Normalized(), planes);
  EXPECT_GE(sideways, 3);
  EXPECT_LE(sideways, 6);

  // A degenerate frustum whose planes all face the same way gives no edge.
  Frustum flat = f;
  for (Plane& p : flat.planes) p.normal = {0, 0, 1};
  EXPECT_EQ(Frustum::ShadowCasterPlanes(flat, {0, 0, -1}, planes), 0);

  // Near, far, top and bottom facing the light, left and right not: eight
  // silhouette edges. More than six planes answer 0, and nothing is written
  // past the sixth.
  Frustum twisted = f;
  const vec3 light(0, 0, -1);
  const f32 signs[6] = {1, 1, 1, 1, -1, -1};
  for (int p = 0; p < 6; ++p) twisted.planes[p].normal = {0, 0, signs[p]};
  Plane guarded[Frustum::kMaxShadowPlanes + 1];
  guarded[Frustum::kMaxShadowPlanes].d = 12345;
  EXPECT_EQ(Frustum::ShadowCasterPlanes(twisted, light, guarded), 0);
  EXPECT_EQ(guarded[Frustum::kMaxShadowPlanes].d, 12345);
}

TEST(MathOccluder, EyeOnPlusXSeesOneFaceWithFourSilhouetteEdges) {
  OrientedBox3 box;
  box.transform = mat4::Identity();
  box.halfExtents = {1, 1, 1};
  Array<Plane> planes;
  Array<CornerPair> silhouette, inner;
  ASSERT_TRUE(OrientedBox3::OcclusionPlanes(box, {5, 0, 0}, planes, silhouette, inner));
  EXPECT_EQ(planes.Count(), 5u);
  EXPECT_EQ(silhouette.Count(), 4u);
  EXPECT_EQ(inner.Count(), 0u);
  // The face plane is x = 1 facing the eye; the first edge is corner 0 to 4.
  ExpectFrustumVecNear(planes[4].normal, {1, 0, 0}, 1e-6f);
  EXPECT_NEAR(planes[4].d, -1, 1e-6f);
  EXPECT_EQ(silhouette[0].first, vec3(1, 1, 1));
  EXPECT_EQ(silhouette[0].second, vec3(1, -1, 1));
  // Behind the box is inside every plane, the eye outside.
  for (const Plane& p : planes) {
    EXPECT_LT(p.Distance({-5, 0, 0}), 0.0f);
    EXPECT_LT(p.Distance({0, 0, 0}), 0.0f);
  }
  EXPECT_GT(planes[4].Distance({5, 0, 0}), 0.0f);

  // An eye off a corner sees three faces: six silhouette edges, three inner.
  planes.Free();
  silhouette.Free();
  ASSERT_TRUE(OrientedBox3::OcclusionPlanes(box, {5, 6, 7}, planes, silhouette, inner));
  EXPECT_EQ(planes.Count(), 9u);
  EXPECT_EQ(silhouette.Count(), 6u);
  EXPECT_EQ(inner.Count(), 3u);

  Array<Plane> none;
  Array<CornerPair> noEdges, noInner;
  EXPECT_FALSE(OrientedBox3::OcclusionPlanes(box, {0.5f, 0, 0}, none, noEdges, noInner));
  EXPECT_FALSE(OrientedBox3::OcclusionPlanes(box, {1, 0, 0}, none, noEdges, noInner));  // on the face
  EXPECT_EQ(none.Count() + noEdges.Count() + noInner.Count(), 0u);
}

TEST(MathOccluder, ContainmentIsStrict) {
  OrientedBox3 box;
  box.transform = mat4::Identity();
  box.halfExtents = {1, 1, 1};
  Array<Plane> planes;
  Array<CornerPair> silhouette, inner;
  ASSERT_TRUE(OrientedBox3::OcclusionPlanes(box, {5, 0, 0}, planes, silhouette, inner));
  Plane volume[kOccluderPlaneCount];
  for (u32 i = 0; i < kOccluderPlaneCount; ++i) {
    if (i < planes.Count()) {
      volume[i] = planes[i];
    } else {
      volume[i].normal = {0, 0, 0};
      volume[i].d = -3.4028235e38f;
    }
  }
  Sphere s;
  s.centre = {-3, 0, 0};
  s.radius = 0.5f;
  EXPECT_TRUE(OccluderMaskIsAllOnes(OccluderContainsSphere(s, volume)));
  // Exactly touching the face plane from the inside (distance −radius).
  s.centre = {0.5f, 0, 0};
  EXPECT_TRUE(OccluderMaskIsZero(OccluderContainsSphere(s, volume)));
  s.centre = {0.49f, 0, 0};
  EXPECT_TRUE(OccluderMaskIsAllOnes(OccluderContainsSphere(s, volume)));

  EXPECT_TRUE(OccluderMaskIsAllOnes(OccluderContainsBox(Box3({-4, -0.5f, -0.5f}, {-2, 0.5f, 0.5f}), volume)));
  EXPECT_TRUE(OccluderMaskIsZero(OccluderContainsBox(Box3({-4, -0.5f, -0.5f}, {1, 0.5f, 0.5f}), volume)));  // touches x = 1
  EXPECT_TRUE(OccluderMaskIsZero(OccluderContainsBox(Box3({-4, -5, -0.5f}, {-2, 0.5f, 0.5f}), volume)));

  Capsule c;
  c.a = {-2, 0, 0};
  c.b = {-6, 0, 0};
  c.radius = 0.5f;
  EXPECT_TRUE(OccluderMaskIsAllOnes(OccluderContainsCapsule(c, volume)));
  c.b = {-6, 5, 0};
  EXPECT_TRUE(OccluderMaskIsZero(OccluderContainsCapsule(c, volume)));
}

}  // namespace
