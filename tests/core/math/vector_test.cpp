/*
 * Tests the vector, colour and quaternion operations, with most of the weight on degenerate input:
 * short, zero, parallel and opposite vectors. It also fixes the conventions that the types share:
 * positive angles turn +Z towards +X about +Y, the right factor of a quaternion product acts
 * first, and vectors are rows multiplied by a matrix. Many expected values are therefore checked
 * by rotating a vector and looking at where it lands. Quaternions are compared as rotations
 * through ExpectSameQuatRotation unless the exact components matter.
 */
#include "core/math/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/scalar.h"

namespace {

// Compares component by component; a tolerance of 0 demands equal values.
void ExpectVec3NearInVectorTest(const vec3& a, const vec3& b, f32 tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// q and −q are the same rotation.
void ExpectSameQuatRotation(const quat& a, const quat& b, f32 tolerance) {
  // A negative dot product means that b lies on the opposite side of the four-dimensional sphere,
  // so its sign is flipped before the components are compared.
  const f32 sign = quat::Dot(a, b) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(a.x, sign * b.x, tolerance);
  EXPECT_NEAR(a.y, sign * b.y, tolerance);
  EXPECT_NEAR(a.z, sign * b.z, tolerance);
  EXPECT_NEAR(a.w, sign * b.w, tolerance);
}

TEST(MathVector, TheFourNormalisationRulesTreatShortVectorsDifferently) {
  // For a vector this short, Normalize returns the length and leaves it unscaled, Normalized
  // returns it unchanged, and SafeNormalize substitutes (0, 0, -1). The quaternion version turns
  // zero into the identity. Callers that need unit length must pick one of the last two.
  vec3 shortVector(1e-6f, 0, 0);
  EXPECT_EQ(shortVector.Normalize(), 1e-6f);
  EXPECT_EQ(shortVector, vec3(1e-6f, 0, 0));
  EXPECT_EQ(vec3(1e-6f, 0, 0).Normalized(), vec3(1e-6f, 0, 0));
  EXPECT_EQ(vec3::SafeNormalize({1e-6f, 0, 0}), vec3(0, 0, -1));
  EXPECT_EQ(quat::Normalize({0, 0, 0, 0}), quat(0, 0, 0, 1));

  vec3 v(3, 0, 4);
  EXPECT_EQ(v.Normalize(), 5.0f);
  ExpectVec3NearInVectorTest(v, {0.6f, 0, 0.8f}, 1e-7f);
  vec2 v2(0, -2);
  EXPECT_EQ(v2.Normalize(), 2.0f);
  EXPECT_EQ(v2, vec2(0, -1));
  const quat q = quat::Normalize({0, 0, 0, 2});
  EXPECT_EQ(q, quat(0, 0, 0, 1));
}

TEST(MathVector, PerpendicularToFallsBackToAnAuxiliaryAxisWhenParallel) {
  // The result is r without its part along v, normalised: (0.6, 0.8, 0) against +Y leaves (0.6, 0,
  // 0), which becomes +X.
  struct Case {
    vec3 r, v, expected;
  } cases[] = {
      {{0.6f, 0.8f, 0}, {0, 1, 0}, {1, 0, 0}},
      {{0, 2, 0}, {0, 1, 0}, {1, 0, 0}},    // parallel, |r.x| < 0.5: X
      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}},    // parallel, |r.x| ≥ 0.5: Y
      {{0, 0, 3}, {0, 0, -1}, {1, 0, 0}},
  };
  for (const Case& c : cases) ExpectVec3NearInVectorTest(vec3::PerpendicularTo(c.r, c.v), c.expected, 1e-6f);
}

TEST(MathVector, OrthonormalizeAgainstRefusesParallelVectors) {
  // The 7s show that a refused call leaves the output untouched, so callers have to look at the
  // return value before using it.
  vec3 out(7, 7, 7);
  EXPECT_FALSE(vec3::OrthonormalizeAgainst({0, 1, 0}, {0, 1, 0}, out));
  EXPECT_EQ(out, vec3(7, 7, 7));
  // Removing the part along +Y from (2, 0.5, 0) leaves (2, 0, 0), which normalises to +X.
  ASSERT_TRUE(vec3::OrthonormalizeAgainst({2, 0.5f, 0}, {0, 1, 0}, out));
  ExpectVec3NearInVectorTest(out, {1, 0, 0}, 1e-6f);
}

TEST(MathVector, CrossNormalizedReplacesAVanishingCross) {
  ExpectVec3NearInVectorTest(vec3::CrossNormalized({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 1e-6f);
  // b parallel to a: a × (1, 0, 0) when |b.x| < 0.5.
  ExpectVec3NearInVectorTest(vec3::CrossNormalized({0, 0, 1}, {0, 0, 2}), {0, 1, 0}, 1e-6f);
  // |b.x| ≥ 0.5: a × (0, 1, 0).
  ExpectVec3NearInVectorTest(vec3::CrossNormalized({1, 0, 0}, {1, 0, 0}), {0, 0, 1}, 1e-6f);
}

TEST(MathVector, AngleBetweenUsesAsinNearNinetyAndAcosNearTheEnds) {
  // Vectors such as (0, 5, 0) and (1, 1, 0) are not of unit length, so the function may not count
  // on the caller to normalise.
  struct Case {
    vec3 a, b;
    f32 degrees;
  } cases[] = {
      {{1, 0, 0}, {0, 5, 0}, 90},
      {{1, 0, 0}, {std::cos(170 * Math::kDegToRad), std::sin(170 * Math::kDegToRad), 0}, 170},
      {{1, 0, 0}, {1, 1, 0}, 45},
      {{1, 0, 0}, {-1, 1, 0}, 135},
      {{0, 0, 1}, {0, 0, 1}, 0},
      {{0, 0, 1}, {0, 0, -1}, 180},
      {{0, 0, 0}, {0, 0, -1}, 0},  // the zero vector stands for (0, 0, −1)
  };
  for (const Case& c : cases) EXPECT_NEAR(vec3::AngleBetweenDegrees(c.a, c.b), c.degrees, 1e-3f);
}

TEST(MathVector, SignedAngleAroundAxisTurnsBOntoA) {
  const vec3 up(0, 1, 0);
  // The angle runs from b to a about the axis. (-1, 0, -1) lies 45° beyond -X as seen from +Z,
  // hence -135, and an exact half turn comes out as +180.
  struct Case {
    vec3 a, b;
    f32 degrees;
  } cases[] = {
      {{1, 0, 0}, {0, 0, 1}, 90},     // +Z turned 90° about +Y is +X
      {{0, 0, 1}, {1, 0, 0}, -90},
      {{-1, 0, 0}, {0, 0, 1}, -90},
      {{0, 0, -1}, {0, 0, 1}, 180},
      {{-1, 0, -1}, {0, 0, 1}, -135},
      {{0, 5, 0}, {1, 0, 0}, 0},      // a along the axis
  };
  for (const Case& c : cases) EXPECT_NEAR(vec3::SignedAngleAroundAxis(up, c.a, c.b), c.degrees, 1e-3f);
  // The sign agrees with the rotation convention.
  const quat q = quat::FromAxisAngle({up, 90});
  ExpectVec3NearInVectorTest(quat::Rotate(q, {0, 0, 1}), {1, 0, 0}, 1e-6f);
}

TEST(MathVector, AxisAngleBetweenCarriesBOntoA) {
  const vec3 a(0, 1, 0), b(1, 0, 0);
  const AxisAngle aa = AxisAngleBetween(a, b);
  EXPECT_NEAR(aa.angle, 90, 1e-4f);
  ExpectVec3NearInVectorTest(quat::Rotate(quat::FromAxisAngle(aa), b), a, 1e-5f);
  // Obtuse: 180 − asin.
  const AxisAngle obtuse = AxisAngleBetween({-1, 1, 0}, {1, 0, 0});
  // The sine of 135° equals that of 45°, so asin alone would give 45; 180 - 45 = 135 needs the
  // sign of the dot product as well.
  EXPECT_NEAR(obtuse.angle, 135, 1e-3f);
  // Opposite and equal vectors: axis from b × h, angle 180 and 0.
  const AxisAngle opposite = AxisAngleBetween({-1, 0, 0}, {1, 0, 0});
  EXPECT_EQ(opposite.angle, 180);
  // Opposite vectors have no unique axis. For b = +X the helper h is +Y and X × Y = +Z; for b = +Z
  // below, h is +X and Z × X = +Y.
  ExpectVec3NearInVectorTest(opposite.axis, {0, 0, 1}, 0);
  const AxisAngle same = AxisAngleBetween({0, 0, 2}, {0, 0, 1});
  EXPECT_EQ(same.angle, 0);
  ExpectVec3NearInVectorTest(same.axis, {0, 1, 0}, 0);
}

TEST(MathVector, DirectionToEulerDegreesGivesYawAndPitch) {
  // Positive pitch looks down, so (0, -1, 1) gives 45, and yaw grows from +Z towards +X. Straight
  // back is +180, not -180. A direction carries no roll, so z stays 0.
  struct Case {
    vec3 d;
    Euler e;
  } cases[] = {
      {{0, 0, 1}, {0, 0, 0}},   {{1, 0, 0}, {0, 90, 0}},  {{0, -1, 1}, {45, 0, 0}},
      {{0, 1, 0}, {-90, 0, 0}}, {{0, 0, -1}, {0, 180, 0}},
  };
  for (const Case& c : cases) {
    const Euler e = DirectionToEulerDegrees(c.d);
    EXPECT_NEAR(e.x, c.e.x, 1e-3f);
    EXPECT_NEAR(e.y, c.e.y, 1e-3f);
    EXPECT_EQ(e.z, 0);
    // Pitch then yaw rotates +Z back onto the direction.
    ExpectVec3NearInVectorTest(Euler::Forward(e), c.d.Normalized(), 1e-4f);
  }
}

TEST(MathVector, ColorToARGBRoundsAndLetsExcessSpill) {
  // Alpha is the top byte and blue the lowest. 0.5 · 255 = 127.5 rounds up to 128, which is 0x80.
  // Components are not clamped, so callers that want clean channels must keep them within 0 to 1.
  struct Case {
    Color c;
    u32 argb;
  } cases[] = {
      {{1, 0.5f, 0, 1}, 0xFFFF8000u},
      {{0, 0, 0, 0}, 0x00000000u},
      {{1, 1, 1, 1}, 0xFFFFFFFFu},
      {{0, 0, 2, 0}, 0x000001FEu},       // 510 spills into green
      {{0, 0, -1.0f / 255, 0}, 0xFFFFFFFFu},  // −1 fills every byte
  };
  for (const Case& c : cases) EXPECT_EQ(Color::ToARGB(c.c), c.argb);
}

TEST(MathQuat, MultiplyIsTheHamiltonProductAndAppliesTheRightFactorFirst) {
  const quat yaw = quat::FromAxisAngle({{0, 1, 0}, 90});
  const quat pitch = quat::FromAxisAngle({{1, 0, 0}, 90});
  const vec3 z(0, 0, 1);
  const vec3 viaProduct = quat::Rotate(quat::Multiply(yaw, pitch), z);
  const vec3 inTurn = quat::Rotate(yaw, quat::Rotate(pitch, z));
  ExpectVec3NearInVectorTest(viaProduct, inTurn, 1e-6f);
  // Pitch takes +Z to -Y, which the yaw leaves alone. In the other order yaw would take +Z to +X
  // and pitch would leave that, so the result tells the two orders apart.
  ExpectVec3NearInVectorTest(viaProduct, {0, -1, 0}, 1e-6f);
  // i·j = k.
  EXPECT_EQ(quat::Multiply({1, 0, 0, 0}, {0, 1, 0, 0}), quat(0, 0, 1, 0));
  // Swapping the factors flips the sign: the product does not commute.
  EXPECT_EQ(quat::Multiply({0, 1, 0, 0}, {1, 0, 0, 0}), quat(0, 0, -1, 0));
}

TEST(MathQuat, RotateEqualsTheRowVectorTimesTheMatrix) {
  // A rotation about a slanted axis is used because its matrix differs from its transpose in all
  // the off-diagonal pairs, so swapped rows and columns would show.
  const quat q = quat::Normalize({0.3f, -0.5f, 0.2f, 0.8f});
  const mat4 m = mat4::FromQuatPosition(q, {0, 0, 0});
  for (const vec3& v : {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0.3f, -2, 5)})
    ExpectVec3NearInVectorTest(quat::Rotate(q, v), mat4::TransformPoint3(m, v), 1e-5f);
  // M(a·b) = M(b)·M(a).
  const quat a = quat::FromAxisAngle({{0, 0, 1}, 30});
  // The two axes differ on purpose. Turns about one shared axis commute, and a reversed matrix
  // order would then pass unnoticed.
  const quat b = quat::FromAxisAngle({vec3(1, 1, 0).Normalized(), 70});
  const mat4 product = mat4::FromQuatPosition(quat::Multiply(a, b), {0, 0, 0});
  const mat4 ordered = mat4::FromQuatPosition(b, {0, 0, 0}) * mat4::FromQuatPosition(a, {0, 0, 0});
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], ordered.m[i][j], 1e-6f);
}

TEST(MathQuat, EulerQuaternionAndMatrixAgree) {
  // The first three cases turn about all three axes at once, so a different order of the axis
  // rotations would give a different matrix.
  for (const Euler& e : {Euler(30, 40, 50), Euler(10, 20, 30), Euler(-80, 170, 5), Euler(0, 0, 120)}) {
    const quat q = quat::FromEulerDegrees(e);
    const mat4 fromQuat = mat4::FromQuatPosition(q, {0, 0, 0});
    const mat4 fromEuler = mat4::FromEulerDegrees(e);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(fromQuat.m[i][j], fromEuler.m[i][j], 1e-6f) << e.x << e.y << e.z;
  }
}

TEST(MathQuat, AxisAngleRoundTripsAndDegenerateQuaternionsGiveTheXAxis) {
  const AxisAngle aa = quat::ToAxisAngle(quat::FromAxisAngle({{0, 0.6f, 0.8f}, 70}));
  ExpectVec3NearInVectorTest(aa.axis, {0, 0.6f, 0.8f}, 1e-6f);
  EXPECT_NEAR(aa.angle, 70, 1e-4f);
  // A negative angle turns the other way round the same axis.
  ExpectSameQuatRotation(quat::FromAxisAngle({{0, 1, 0}, -90}), quat::FromAxisAngle({{0, -1, 0}, 90}), 1e-6f);
  // The identity has no axis of its own; +X stands in so that the caller still gets a unit vector.
  const AxisAngle none = quat::ToAxisAngle({0, 0, 0, 1});
  EXPECT_EQ(none.axis, vec3(1, 0, 0));
  EXPECT_EQ(none.angle, 0);
  // w outside [−1, 1] is clamped.
  EXPECT_EQ(quat::ToAxisAngle({0, 0, 1e-3f, 1.5f}).angle, 0);
}

TEST(MathQuat, SlerpTakesTheShortArcAndTurnsLinearNearlyParallel) {
  const quat a = quat::FromAxisAngle({{0, 1, 0}, 40});
  // Between a and −a the path is empty: a at every t.
  ExpectSameQuatRotation(quat::Slerp(a, -a, 0.5f), a, 1e-6f);
  // This compares components, sign included: the result is a itself, so the second operand is the
  // one that gets negated for the short arc.
  EXPECT_EQ(quat::Slerp(a, -a, 0.5f), quat::Normalize(a));
  // Far apart: the angle is split evenly.
  const quat b = quat::FromAxisAngle({{0, 1, 0}, 140});
  // A quarter of the way from 40° to 140° is 40 + 0.25 · 100 = 65°.
  ExpectSameQuatRotation(quat::Slerp(a, b, 0.25f), quat::FromAxisAngle({{0, 1, 0}, 65}), 1e-5f);
  // Dot 0.9995 (> 0.999): normalised linear interpolation, bit for bit.
  const quat p = quat::Normalize({0, 0, 0, 1});
  // The y component makes r a unit quaternion whose dot product with p is 0.9995, a turn of about
  // 3.6°.
  const quat r = quat::Normalize({0, std::sqrt(1 - 0.9995f * 0.9995f), 0, 0.9995f});
  // The expected value has to keep this order of operations, since equality is exact.
  EXPECT_EQ(quat::Slerp(p, r, 0.3f), quat::Normalize(p + (r - p) * 0.3f));
}

TEST(MathQuat, ScaleRotationGoesFromTheIdentityToQ) {
  const quat q = quat::FromAxisAngle({{1, 0, 0}, 120});
  ExpectSameQuatRotation(quat::ScaleRotation(q, 1), q, 1e-6f);
  ExpectSameQuatRotation(quat::ScaleRotation(q, 0), quat::Identity(), 1e-6f);
  ExpectSameQuatRotation(quat::ScaleRotation(q, 0.5f), quat::FromAxisAngle({{1, 0, 0}, 60}), 1e-5f);
  // A negative w keeps its sign for the identity partner.
  const quat negative = -q;
  // The comparison accepts either sign, so this checks the rotation and not the sign of the
  // components.
  ExpectSameQuatRotation(quat::ScaleRotation(negative, 1), negative, 1e-6f);
}

TEST(MathQuat, FromToOfOppositeVectorsIsAHalfTurnAboutTheReferenceAxis) {
  // The target comes first and the starting direction second: q carries +Z onto -Z. The third
  // argument supplies the axis where the two vectors do not determine one.
  const quat q = quat::FromTo({0, 0, -1}, {0, 0, 1}, {0, 1, 0});
  // IEEE cos of π/2 in single precision is −4.4e-8: tiny, not zero.
  EXPECT_LT(std::fabs(q.w), 1e-7f);
  // The half turn keeps the tiny cosine in w, so code that tests w == 0 would not recognise it.
  EXPECT_NE(q.w, 0.0f);
  ExpectVec3NearInVectorTest(q.Vector(), {0, 1, 0}, 1e-7f);
  ExpectVec3NearInVectorTest(quat::Rotate(q, {0, 0, 1}), {0, 0, -1}, 1e-6f);
  // Ordinary vectors: the shortest arc.
  const quat r = quat::FromTo({1, 0, 0}, {0, 0, 1}, {0, 1, 0});
  ExpectVec3NearInVectorTest(quat::Rotate(r, {0, 0, 1}), {1, 0, 0}, 1e-6f);
  ExpectSameQuatRotation(r, quat::FromAxisAngle({{0, 1, 0}, 90}), 1e-6f);
}

TEST(MathQuat, FromForwardCarriesZOntoTheDirection) {
  EXPECT_EQ(quat::FromForward({0, 0, -1}), quat(0, 1, 0, 0));
  EXPECT_EQ(quat::FromForward({0, 0, 1}), quat::Identity());
  for (const vec3& d : {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0.48f, -0.6f, 0.64f)}) {
    const quat q = quat::FromForward(d);
    // The shortest arc from +Z to d turns about an axis perpendicular to both, so the quaternion
    // has no z component.
    EXPECT_EQ(q.z, 0.0f);
    ExpectVec3NearInVectorTest(quat::Rotate(q, {0, 0, 1}), d, 1e-6f);
  }
}

TEST(MathQuat, LevelAndLookRotationKeepTheUpAxisUpright) {
  // The right factor acts first: 60° of yaw, then a 25° tilt about Z that moves the up axis off
  // +Y. Level has to bring that axis back.
  const quat tilted = quat::Multiply(quat::FromAxisAngle({{0, 0, 1}, 25}), quat::FromAxisAngle({{0, 1, 0}, 60}));
  const quat level = quat::Level(tilted);
  ExpectVec3NearInVectorTest(quat::Rotate(level, {0, 1, 0}), {0, 1, 0}, 1e-5f);

  const vec3 forward = vec3(1, 0, 1).Normalized();
  // This up vector is not perpendicular to forward. Forward is kept as given, and up gives way by
  // losing its part along forward.
  const quat look = quat::LookRotation(forward, {0, 1, 0.3f});
  ExpectVec3NearInVectorTest(quat::Rotate(look, {0, 0, 1}), forward, 1e-5f);
  ExpectVec3NearInVectorTest(quat::Rotate(look, {0, 1, 0}), vec3::PerpendicularTo({0, 1, 0.3f}, forward), 1e-5f);
}

TEST(MathQuat, UnpackUsesTheStoredCentreAndPutsTheLargestBack) {
  // Centre constant as the packer formed it.
  const f32 centre = 23169.767578125f * 0.70710677f;
  u32 bits;
  std::memcpy(&bits, &centre, 4);
  EXPECT_EQ(bits, 0x467FFDFFu);

  // The two lowest bits hold the index of the omitted component; the three stored fields start at
  // bits 32, 17 and 2. Index 3 omits w, so the fields are x, y and z in that order.
  const u64 mid = (u64(16384) << 32) | (u64(16383) << 17) | (u64(16384) << 2) | 3;
  const quat q = quat::Unpack(mid);
  // Scales a field so that 0 and 32767 map to about -0.7071 and 0.7071. That range is enough,
  // because when the largest component is left out none of the others can exceed 1/√2 in
  // magnitude.
  const f32 step = 1.0f / (16383.5f * 1.4142135f);
  EXPECT_EQ(q.x, (16384.0f - centre) * step);
  EXPECT_EQ(q.y, (16383.0f - centre) * step);
  EXPECT_EQ(q.z, (16384.0f - centre) * step);
  // The omitted component is rebuilt from unit length as a positive root, so its sign is not
  // stored.
  EXPECT_EQ(q.w, std::sqrt(1.0f - q.x * q.x - q.y * q.y - q.z * q.z));
  EXPECT_GT(q.w, 0.9999999f);

  // The index decides where the reconstructed component goes.
  const u64 fields = (u64(0) << 32) | (u64(16384) << 17) | (u64(16384) << 2);
  for (u32 index = 0; index < 4; ++index) {
    const quat r = quat::Unpack(fields | index);
    const f32 lanes[4] = {r.x, r.y, r.z, r.w};
    EXPECT_NEAR(lanes[index], 0.70710677f, 1e-4f) << index;
    // The first stored field goes to x, unless x is the omitted component; then it moves on to y.
    EXPECT_NEAR(lanes[index == 0 ? 1 : 0], -0.70710677f, 1e-4f) << index;
  }
}

}  // namespace

TEST(VectorHelpers, NearZeroVectorLooksAtTheLargestComponent) {
  // The limit of 1e-5 is exclusive and applies per component. Three components of 9e-6 make a
  // length of about 1.56e-5, above the limit, and still count as near zero.
  struct Case {
    vec3 v;
    bool nearZero;
  };
  const Case cases[] = {{{0, 0, 0}, true},           {{9e-6f, -9e-6f, 9e-6f}, true}, {{0, 0, 1e-5f}, false},
                        {{-2e-5f, 0, 0}, false},      {{0, 1, 0}, false}};
  for (const Case& c : cases) EXPECT_EQ(IsNearZeroVector(c.v), c.nearZero) << c.v.x << "," << c.v.y << "," << c.v.z;
}
