/*
 * Checks matrix construction, multiplication, inversion and projection, then the transforms that
 * combine a position, a rotation and sometimes a scale. Points are row vectors: row 3 holds the
 * translation, and in a * b the left matrix acts first. Many tests are round trips, where an
 * operation followed by its inverse must return the input, and others pin the finite results
 * chosen for degenerate input such as a zero determinant, aspect or w. Where memcmp is used the
 * result must match bit for bit, including the sign of zero.
 */
#include "core/math/mat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/math/quat.h"
#include "core/math/scalar.h"

namespace {

void ExpectMat4Near(const mat4& a, const mat4& b, f32 tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

void ExpectMat4Vec3Near(const vec3& a, const vec3& b, f32 tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Rows 0 to 2 unit length and mutually perpendicular.
void ExpectMat4Orthonormal(const mat4& m) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m.Row3(i).Length(), 1.0f, 1e-5f) << i;
    for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(vec3::Dot(m.Row3(i), m.Row3(j)), 0.0f, 1e-5f) << i << j;
  }
}

// A rotation plus a translation with no scale. RigidInverse relies on that, so adding scale here
// would break the comparison with Inverse.
mat4 SampleAffineMat4() {
  mat4 m = mat4::FromEulerDegrees({15, -40, 70});
  m.m[3][0] = 3;
  m.m[3][1] = -2;
  m.m[3][2] = 0.5f;
  return m;
}

TEST(MathMat4, RotationOfZeroDegreesIsTheIdentityBitForBit) {
  const mat4 identity = mat4::Identity();
  // memcmp tells −0.0 from 0.0, which == does not. A matrix that simply stored the negated sine of
  // 0 would hold −0.0 and fail here.
  for (const mat4& m : {mat4::RotationX(0), mat4::RotationY(-0.0f), mat4::RotationZ(0)})
    EXPECT_EQ(std::memcmp(&m, &identity, sizeof(mat4)), 0);
}

TEST(MathMat4, AxisRotationsTurnByTheRightHandRule) {
  struct Case {
    mat4 m;
    vec3 in, out;
  } cases[] = {
      {mat4::RotationX(90), {0, 1, 0}, {0, 0, 1}},
      {mat4::RotationY(90), {0, 0, 1}, {1, 0, 0}},
      {mat4::RotationZ(90), {1, 0, 0}, {0, 1, 0}},
  };
  // Each input is a unit axis that a positive quarter turn carries onto another: Y to Z, Z to X
  // and X to Y.
  for (const Case& c : cases) ExpectMat4Vec3Near(mat4::TransformPoint3(c.m, c.in), c.out, 1e-6f);
}

TEST(MathMat4, EulerAnglesRoundTripThroughTheMatrix) {
  struct Case {
    Euler in;
  } cases[] = {{{10, 20, 30}}, {{-45, 80, -10}}, {{0, 0, 0}}, {{170, -20, 60}}};
  for (const Case& c : cases) {
    const Euler out = mat4::ToEulerDegrees(mat4::FromEulerDegrees(c.in));
    // Matrices are compared, not angles, because different Euler triples can describe the same
    // rotation.
    ExpectMat4Near(mat4::FromEulerDegrees(out), mat4::FromEulerDegrees(c.in), 1e-5f);
  }
  const Euler e = mat4::ToEulerDegrees(mat4::FromEulerDegrees({10, 20, 30}));
  EXPECT_NEAR(e.x, 10, 1e-3f);
  EXPECT_NEAR(e.y, 20, 1e-3f);
  EXPECT_NEAR(e.z, 30, 1e-3f);
}

TEST(MathMat4, ToEulerKeepsRollWithinNinetyDegrees) {
  const Euler e = mat4::ToEulerDegrees(mat4::FromEulerDegrees({0, 0, 120}));
  // Half turns about both X and Y equal a half turn about Z, so a roll of 120 can be written as
  // −60 with x and y at 180. The sign of each 180 is free, hence fabs.
  EXPECT_NEAR(e.z, -60, 1e-3f);
  EXPECT_NEAR(std::fabs(e.x), 180, 1e-3f);
  EXPECT_NEAR(std::fabs(e.y), 180, 1e-3f);
  ExpectMat4Near(mat4::FromEulerDegrees(e), mat4::FromEulerDegrees({0, 0, 120}), 1e-5f);
  // The quaternion and axis-angle forms go through the same conversion.
  const Euler fromQuat = quat::ToEulerDegrees(quat::FromEulerDegrees({10, 20, 30}));
  EXPECT_NEAR(fromQuat.x, 10, 1e-3f);
  EXPECT_NEAR(fromQuat.y, 20, 1e-3f);
  EXPECT_NEAR(fromQuat.z, 30, 1e-3f);
  const Euler fromAxis = AxisAngleToEulerDegrees({{0, 1, 0}, 35});
  EXPECT_NEAR(fromAxis.y, 35, 1e-3f);
}

TEST(MathMat4, EulerForwardAndRotateUseTheSameMatrix) {
  const Euler e(20, 30, 40);
  const mat4 m = mat4::FromEulerDegrees(e);
  // Row 2 is where the matrix sends the +Z axis, which makes +Z the forward direction of an Euler
  // rotation.
  EXPECT_EQ(Euler::Forward(e), m.Row3(2));
  ExpectMat4Vec3Near(Euler::Rotate(e, {1, 2, 3}), mat4::TransformPoint3(m, {1, 2, 3}), 1e-6f);
}

TEST(MathMat4, FromAxisAndUpBuildsABasisAroundTheAxis) {
  const mat4 m = mat4::FromAxisAndUp({0, 0.6f, 0.8f}, {0, 1, 0});
  // Up × axis is (0.8, 0, 0), shorter than one, so row 0 has to be normalised to reach (1, 0, 0).
  ExpectMat4Vec3Near(m.Row3(0), {1, 0, 0}, 1e-6f);
  EXPECT_EQ(m.Row3(2), vec3(0, 0.6f, 0.8f));
  ExpectMat4Orthonormal(m);
  // Up along the axis: an auxiliary axis stands in.
  const mat4 parallel = mat4::FromAxisAndUp({0, 1, 0}, {0, 1, 0});
  ExpectMat4Vec3Near(parallel.Row3(0), {0, 0, 1}, 1e-6f);
  ExpectMat4Orthonormal(parallel);
}

TEST(MathMat4, LookAtBuildsAnOrthonormalViewEvenWhenDegenerate) {
  const mat4 view = mat4::LookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  ExpectMat4Vec3Near(mat4::TransformPoint3(view, {0, 0, 0}), {0, 0, -5}, 1e-6f);
  ExpectMat4Vec3Near(mat4::TransformPoint3(view, {0, 1, 5}), {0, 1, 0}, 1e-6f);

  // Eye on the target: z = (0, 0, −1).
  const mat4 same = mat4::LookAt({1, 2, 3}, {1, 2, 3}, {0, 1, 0});
  // With row vectors the camera axes are the columns of the view matrix, so its z axis is read
  // from column 2.
  EXPECT_EQ(same.m[0][2], 0.0f);
  EXPECT_EQ(same.m[1][2], 0.0f);
  EXPECT_EQ(same.m[2][2], -1.0f);
  // Up along the view direction.
  const mat4 alongUp = mat4::LookAt({0, 5, 0}, {0, 0, 0}, {0, 1, 0});
  mat4 rotation = alongUp;
  // With the translation cleared, the rigid inverse is the transpose. Its rows are then the
  // columns of the view, so the row check below tests the camera axes.
  rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0;
  ExpectMat4Orthonormal(mat4::RigidInverse(rotation));
  ExpectMat4Vec3Near(mat4::TransformPoint3(alongUp, {0, 0, 0}), {0, 0, -5}, 1e-6f);
}

TEST(MathMat4, PerspectiveGuardsAspectAndDepthRange) {
  const mat4 p = mat4::Perspective(90, 1, 1, 100);
  EXPECT_NEAR(p.m[0][0], 1, 1e-6f);
  EXPECT_NEAR(p.m[1][1], 1, 1e-6f);
  // The entry is far / (near − far) = 100 / (1 − 100). Row 3 repeats it times near, so the two
  // cancel at z = −near and the depth is 0.
  EXPECT_FLOAT_EQ(p.m[2][2], 100.0f / -99.0f);
  EXPECT_EQ(p.m[2][3], -1.0f);
  EXPECT_EQ(p.m[3][2], p.m[2][2] * 1.0f);
  EXPECT_EQ(p.m[3][3], 0.0f);
  // Near maps to depth 0, far to 1.
  const vec3 nearPoint = ProjectPoint(p, {0, 0, -1});
  const vec3 farPoint = ProjectPoint(p, {0, 0, -100});
  EXPECT_NEAR(nearPoint.z, 0, 1e-6f);
  EXPECT_NEAR(farPoint.z, 1, 1e-6f);

  const mat4 zeroAspect = mat4::Perspective(90, 0, 1, 100);
  // An aspect of 0 is replaced by 1e-5, which keeps the x scale finite.
  EXPECT_EQ(zeroAspect.m[0][0], zeroAspect.m[1][1] / 1e-5f);
  const mat4 flat = mat4::Perspective(90, 1, 10, 10);
  // Equal near and far would divide by zero; −1e-5 takes the place of near − far.
  EXPECT_EQ(flat.m[2][2], 10 / -1e-5f);
}

TEST(MathMat4, PerspectiveInverseUndoesTheProjection) {
  const mat4 p = mat4::Perspective(60, 1.5f, 0.5f, 200);
  const mat4 inverse = mat4::PerspectiveInverse(60, 1.5f, 0.5f, 200);
  ExpectMat4Near(p * inverse, mat4::Identity(), 1e-5f);
  ExpectMat4Near(inverse, mat4::Inverse(p), 1e-4f);
}

TEST(MathMat4, OrthographicScalesAndPutsTheNearPlaneAtZero) {
  const mat4 o = mat4::Orthographic(20, 10, 50);
  // The scales are 2 / 20 and 2 / 10, and z is divided by −50. A point at z = 0 therefore has
  // depth 0 and one at z = −50 has depth 1.
  EXPECT_EQ(o.m[0][0], 0.1f);
  EXPECT_EQ(o.m[1][1], 0.2f);
  EXPECT_EQ(o.m[2][2], 1.0f / -50.0f);
  EXPECT_NEAR(mat4::TransformPoint3(o, {0, 0, -50}).z, 1, 1e-6f);
  EXPECT_EQ(mat4::Orthographic(1, 1, 0).m[2][2], 1.0f / -1e-5f);
}

TEST(MathMat4, MultiplyMayWriteIntoEitherInput) {
  const mat4 a = SampleAffineMat4();
  const mat4 b = mat4::Perspective(70, 1.3f, 0.1f, 50);
  mat4 expected;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      expected.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  mat4 out;
  mat4::Multiply(out, a, b);
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof(mat4)), 0);
  mat4 intoA = a;
  mat4::Multiply(intoA, intoA, b);
  EXPECT_EQ(std::memcmp(&intoA, &expected, sizeof(mat4)), 0);
  mat4 intoB = b;
  // The harder alias: each row of the product reads all four rows of b, so storing row 0 before b
  // has been read would spoil rows 1 to 3.
  mat4::Multiply(intoB, a, intoB);
  EXPECT_EQ(std::memcmp(&intoB, &expected, sizeof(mat4)), 0);
  mat4 square = a;
  mat4::Multiply(square, square, square);
  ExpectMat4Near(square, a * a, 0);
}

TEST(MathMat4, TransformPointKeepsAllFourLanes) {
  mat4 m = SampleAffineMat4();
  m.m[0][3] = 1;
  m.m[3][3] = 2;
  const vec4 r = mat4::TransformPoint(m, {2, 0, 0});
  // The altered last column makes w = 2 · 1 + 2 = 4, so a version that assumes w is 1 fails.
  EXPECT_EQ(r.w, 2 * 1.0f + 2);
  EXPECT_EQ(r.x, 2 * m.m[0][0] + m.m[3][0]);
  EXPECT_EQ(mat4::TransformPoint3(m, {2, 0, 0}), r.Xyz());
  // ProjectPoint divides by w, and replaces a vanishing w by a factor 1e9.
  EXPECT_EQ(ProjectPoint(m, {2, 0, 0}), r.Xyz() * (1.0f / r.w));
  mat4 flat = mat4::Identity();
  flat.m[3][3] = 0;
  EXPECT_EQ(ProjectPoint(flat, {1, 2, 3}), vec3(1e9f, 2e9f, 3e9f));
}

TEST(MathMat4, InverseOfASingularMatrixIsTheIdentity) {
  const mat4 inverseOfZero = mat4::Inverse(mat4::Zero());
  const mat4 identity = mat4::Identity();
  EXPECT_EQ(std::memcmp(&inverseOfZero, &identity, sizeof(mat4)), 0);
  const mat4 m = SampleAffineMat4();
  ExpectMat4Near(m * mat4::Inverse(m), mat4::Identity(), 1e-6f);
  ExpectMat4Near(mat4::RigidInverse(m), mat4::Inverse(m), 1e-6f);
  mat4 scaled = m;
  // Scaling one entry ends the orthonormality, so only the general Inverse applies from here on.
  scaled.m[0][0] *= 3;
  ExpectMat4Near(mat4::Inverse(scaled) * scaled, mat4::Identity(), 1e-5f);
}

TEST(MathMat4, FromQuatPositionAndAxisAngleShareTheQuaternionMatrix) {
  const quat q = quat::FromAxisAngle({{0, 1, 0}, 90});
  const mat4 m = mat4::FromQuatPosition(q, {1, 2, 3});
  // The rotation comes first: (0, 0, 1) turns to (1, 0, 0), then adding (1, 2, 3) gives (2, 2, 3).
  ExpectMat4Vec3Near(mat4::TransformPoint3(m, {0, 0, 1}), {2, 2, 3}, 1e-6f);
  EXPECT_EQ(m.m[3][3], 1.0f);
  EXPECT_EQ(m.m[0][3], 0.0f);
  const mat4 a = mat4::FromAxisAngle({{0, 1, 0}, 90});
  ExpectMat4Near(a, mat4::RotationY(90), 1e-6f);
  EXPECT_EQ(a.m[3][0], 0.0f);
}

TEST(MathTransform, RelativeUndoesCombine) {
  Transform parent;
  parent.position = {1, -2, 3};
  parent.rotation = quat::FromEulerDegrees({10, 50, -30});
  Transform child;
  child.position = {0.5f, 4, -1};
  child.rotation = quat::FromEulerDegrees({-70, 5, 15});
  const Transform world = Transform::Combine(parent, child);
  ExpectMat4Vec3Near(world.position, parent.position + quat::Rotate(parent.rotation, child.position), 1e-6f);
  EXPECT_NEAR(quat::Dot(world.rotation, world.rotation), 1, 1e-6f);
  const Transform back = Transform::Relative(parent, world);
  ExpectMat4Vec3Near(back.position, child.position, 1e-5f);
  // q and −q are the same rotation, so the dot product may come back as −1.
  EXPECT_NEAR(std::fabs(quat::Dot(back.rotation, child.rotation)), 1, 1e-6f);
}

TEST(MathTransform, CombineRenormalisesADriftedRotation) {
  Transform parent;
  parent.rotation = {0, 0, 0, 1.01f};
  Transform child;
  const Transform r = Transform::Combine(parent, child);
  EXPECT_NEAR(r.rotation.w, 1.0f, 1e-4f);
  // Rounding above 1 is not accepted either: acos, for one, is undefined there.
  EXPECT_LE(r.rotation.w, 1.0f);
}

TEST(MathTransform, AParentsScaleDoesNotScaleAJointsTranslation) {
  JointTransform a;
  a.translation = {5, 0, 0, 0};
  a.scale = {2, 2, 2, 1};
  JointTransform b;
  b.translation = {1, 0, 0, 0};
  b.scale = {3, 1, 0.5f, 1};
  const JointTransform r = JointTransform::Concatenate(a, b);
  // 5 + 1 = 6; had the parent's scale of 2 applied to the child's translation it would be 7. The
  // scales themselves do multiply, lane by lane.
  EXPECT_EQ(r.translation.Xyz(), vec3(6, 0, 0));
  EXPECT_EQ(r.scale, vec4(6, 2, 1, 1));
  EXPECT_EQ(r.rotation, quat::Identity());
  // With a rotation the translation turns but is still not scaled.
  a.rotation = quat::FromAxisAngle({{0, 0, 1}, 90});
  ExpectMat4Vec3Near(JointTransform::Concatenate(a, b).translation.Xyz(), {5, 1, 0}, 1e-6f);
}

TEST(MathTransform, RelativeToUndoesConcatenateAndAZeroScaleLaneGivesZero) {
  JointTransform parent;
  parent.translation = {1, 2, 3, 0};
  parent.rotation = quat::FromAxisAngle({{0, 1, 0}, 40});
  parent.scale = {2, 0, 4, 1};
  JointTransform child;
  child.translation = {0.5f, -1, 2, 0};
  child.rotation = quat::FromAxisAngle({{1, 0, 0}, 25});
  child.scale = {3, 5, 2, 1};
  // The parent is the second argument here, while Transform::Relative takes it first.
  const JointTransform back = JointTransform::RelativeTo(JointTransform::Concatenate(parent, child), parent);
  ExpectMat4Vec3Near(back.translation.Xyz(), child.translation.Xyz(), 1e-5f);
  EXPECT_NEAR(std::fabs(quat::Dot(back.rotation, child.rotation)), 1.0f, 1e-6f);
  // The y scales multiply to 5 · 0 = 0, so the child's 5 is lost. The result is defined as 0 where
  // 0 / 0 would give NaN; the other lanes divide back to 3, 2 and 1.
  EXPECT_EQ(back.scale, vec4(3, 0, 2, 1));
}

}  // namespace

TEST(Mat4Helpers, TransposeSwapsRowsAndColumnsInPlaceToo) {
  mat4 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = f32(i * 4 + j);
  mat4 t;
  mat4::Transpose(t, m);
  // In place, each pair of entries has to be saved or swapped together, or the first write
  // destroys the value the second needs.
  mat4::Transpose(m, m);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(t.m[i][j], f32(j * 4 + i));
      EXPECT_EQ(m.m[i][j], t.m[i][j]);
    }
}

TEST(Mat4Helpers, RotateMatrixPostMultipliesAndLeavesZeroAnglesAlone) {
  mat4 m = mat4::Identity();
  m.m[3][0] = 5.0f;
  const mat4 before = m;
  RotateMatrixZ(m, 0.0f);
  RotateMatrixX(m, 0.0f);
  EXPECT_EQ(std::memcmp(&m, &before, sizeof(m)), 0);
  RotateMatrixZ(m, 90.0f);
  // Row 0 (the X axis) turns onto +Y, the translation turns with it.
  ExpectMat4Vec3Near(m.Row3(0), {0, 1, 0}, 1e-6f);
  // This tells the order of multiplication apart: with the rotation on the left, row 3 would stay
  // (5, 0, 0).
  ExpectMat4Vec3Near(m.Row3(3), {0, 5, 0}, 1e-5f);
  mat4 x = mat4::Identity();
  RotateMatrixX(x, 90.0f);
  ExpectMat4Vec3Near(x.Row3(1), {0, 0, 1}, 1e-6f);
}

TEST(Mat4Helpers, ProjectPointOnTheEyePlaneScalesByOneBillion) {
  const mat4 projection = mat4::Perspective(45.0f, 1.0f, 1.0f, 100.0f);
  // w = -z: a point at z = 0 has w = 0.
  const vec3 p = ProjectPoint(projection, {1.0f, 0.0f, 0.0f});
  EXPECT_TRUE(std::isfinite(p.x));
  // The x scale is about 2.41, so p.x is near 2.4e9, where neighbouring floats lie 256 apart. That
  // is why the tolerance is as wide as 1000.
  EXPECT_NEAR(p.x, projection.m[0][0] * 1e9f, 1e3f);
}
