// Not-a-number, infinite and zero inputs through every public math function:
// nothing may crash or reach undefined behaviour (the sanitizers watch), and
// the float-to-integer conversions give defined values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/scalar.h"
#include "core/math/spline.h"
#include "core/math/spring.h"
#include "core/math/vector.h"

namespace {

const f32 kBadNan = std::numeric_limits<f32>::quiet_NaN();
const f32 kBadInf = std::numeric_limits<f32>::infinity();

// Zero of both signs, values close to the float limit that overflow when squared, and 1e-45f,
// which rounds to the smallest denormal, join the non-finite ones.
std::vector<f32> BadInputScalars() { return {kBadNan, kBadInf, -kBadInf, 0.0f, -0.0f, 3.4e38f, -3.4e38f, 1e-45f}; }

// Each scalar gives two vectors, one bad in all components and one bad only in x, so that a single
// bad lane is also seen next to ordinary ones.
std::vector<vec3> BadInputVectors() {
  std::vector<vec3> out;
  for (f32 s : BadInputScalars()) {
    out.push_back({s, s, s});
    out.push_back({s, 0, 1});
  }
  return out;
}

// All elements are equal, so even a finite s gives a singular matrix to the inverse functions.
mat4 BadInputMatrix(f32 s) {
  mat4 m;
  for (auto& row : m.m)
    for (f32& v : row) v = s;
  return m;
}

// Keeps results alive so nothing is optimised away.
volatile f32 g_badInputSink;
void SinkBadInput(f32 v) { g_badInputSink = v; }
// Adding the components makes the result depend on each of them, not just x.
void SinkBadInput(const vec3& v) { SinkBadInput(v.x + v.y + v.z); }
void SinkBadInput(const quat& q) { SinkBadInput(q.x + q.y + q.z + q.w); }
void SinkBadInput(const mat4& m) { SinkBadInput(m.m[0][0] + m.m[3][3]); }

TEST(MathBadInput, ConversionsToIntegersAreDefinedForEveryFloat) {
  for (f32 s : BadInputScalars()) {
    const s32 r = Math::RoundToInt(s);
    // NaN, both infinities and plus and minus 3.4e38 take this path; none fits in 32 bits, and
    // INT32_MIN is the one result for all, even for the positive ones.
    if (std::isnan(s) || std::fabs(s) > 3e9f) {
      EXPECT_EQ(r, INT32_MIN) << s;
    }
    Color c{s, s, s, s};
    // INT32_MIN is 0x80000000. Shifting it left by 8, 16 or 24 pushes its only set bit out of 32
    // bits, so just the unshifted lane is left in the packed value. The third component in the
    // final check is 256 after scaling by 255, one past a byte.
    const u32 argb = Color::ToARGB(c);
    if (std::isnan(s)) {
      EXPECT_EQ(argb, 0x80000000u) << s;  // each lane INT32_MIN, spilled
    }
  }
  // Out-of-range components still spill into the neighbouring bytes.
  EXPECT_EQ(Color::ToARGB({0, 0, 1.0f + 1.0f / 255, 0}), 0x100u);
}

TEST(MathBadInput, ScalarAndVectorFunctionsSurviveEveryInput) {
  for (f32 s : BadInputScalars()) {
    SinkBadInput(Math::FastInvSqrt(s));
    SinkBadInput(WrapAngleDegrees(s));
    SinkBadInput(HalfToFloat(FloatToHalf(s)));
    // The outputs start at zero so that summing them is defined even if a call writes no root.
    // With both leading coefficients zero, the second call has no variable left to solve for.
    f32 r1 = 0, r2 = 0;
    SolveQuadratic(s, s, s, r1, r2);
    SolveQuadratic(0, 0, s, r1, r2);
    SinkBadInput(r1 + r2);
  }
  for (const vec3& v : BadInputVectors()) {
    // The second vector covers three cases: no direction at all, an ordinary unit axis, and a
    // vector parallel to v, for which a cross product vanishes.
    for (const vec3& w : {vec3(0, 0, 0), vec3(0, 1, 0), v}) {
      vec3 copy = v;
      SinkBadInput(copy.Normalize());
      SinkBadInput(vec3::SafeNormalize(v));
      SinkBadInput(vec3::PerpendicularTo(v, w));
      vec3 out;
      vec3::OrthonormalizeAgainst(v, w, out);
      SinkBadInput(vec3::CrossNormalized(v, w));
      SinkBadInput(vec3::AngleBetweenDegrees(v, w));
      SinkBadInput(vec3::SignedAngleAroundAxis(w, v, w));
      const AxisAngle aa = AxisAngleBetween(v, w);
      SinkBadInput(aa.angle);
      SinkBadInput(DirectionToEulerDegrees(v).x);
      SinkBadInput(Euler::Forward({v.x, v.y, v.z}));
      const quat q(v, v.x);
      SinkBadInput(quat::Normalize(q));
      SinkBadInput(quat::Rotate(q, w));
      SinkBadInput(quat::Slerp(q, quat::Identity(), 0.5f));
      SinkBadInput(quat::ScaleRotation(q, v.y));
      SinkBadInput(quat::FromTo(v, w, v));
      SinkBadInput(quat::FromForward(v));
      SinkBadInput(quat::Level(q));
      SinkBadInput(quat::LookRotation(v, w));
      SinkBadInput(quat::ToAxisAngle(q).angle);
      SinkBadInput(quat::FromAxisAngle({v, v.x}));
      SinkBadInput(quat::FromEulerDegrees({v.x, v.y, v.z}));
      SinkBadInput(quat::ToEulerDegrees(q).x);
    }
  }
  SinkBadInput(quat::Unpack(~0ull));  // components past the unit sphere: NaN, not a crash
}

TEST(MathBadInput, MatrixBoundsAndFrustumFunctionsSurviveEveryInput) {
  for (f32 s : BadInputScalars()) {
    const mat4 bad = BadInputMatrix(s);
    const vec3 v(s, s, s);
    SinkBadInput(mat4::RotationX(s));
    SinkBadInput(mat4::FromEulerDegrees({s, s, s}));
    SinkBadInput(mat4::FromAxisAndUp(v, v));
    SinkBadInput(mat4::LookAt(v, v, v));
    SinkBadInput(mat4::Perspective(s, s, s, s));
    SinkBadInput(mat4::PerspectiveInverse(s, s, s, s));
    SinkBadInput(mat4::Orthographic(s, s, s));
    SinkBadInput(mat4::Inverse(bad));
    SinkBadInput(mat4::RigidInverse(bad));
    SinkBadInput(mat4::ToEulerDegrees(bad).x);
    SinkBadInput(bad * bad);
    SinkBadInput(ProjectPoint(bad, v));
    Transform t;
    t.position = v;
    t.rotation = quat(s, s, s, s);
    SinkBadInput(Transform::Combine(t, t).rotation);
    SinkBadInput(Transform::Relative(t, t).position);

    const Box3 box(v, v);
    Box3 moved = Box3::TransformBy(box, bad);
    Box3::TransformCentreExtent(moved, bad);
    SinkBadInput(Box3::FromTransformedCorners(bad, box).min);
    SinkBadInput(Box3::Distance(box, moved));
    f32 enter = 0, exit = 0;
    Box3::IntersectRay(box, v, v, s, enter, exit);
    Box3::IntersectRay(Box3({-1, -1, -1}, {1, 1, 1}), {0, 0, 0}, {0, 0, 0}, 10, enter, exit);
    const Segment segment(v, v);
    SinkBadInput(Segment::DistanceSquaredToLine(segment, v));
    // The segment named zero has both ends at the origin, so its squared length is 0 and
    // projecting onto it would divide by zero unless handled.
    const Segment2D a{{s, s}, {s, 0}}, zero{{0, 0}, {0, 0}};
    SinkBadInput(Segment2D::DistanceSquared(a, zero));
    SinkBadInput(Segment2D::DistanceSquared(zero, zero));
    SinkBadInput(Segment2D::PointDistanceSquared({s, s}, zero));
    PointInTriangle2D({s, s}, {0, 0}, {0, 0}, {s, 0});

    // Each frustum is built from the one before, so bad values made in one step are fed to the
    // next as well as to the tests.
    const Frustum f = Frustum::ComputeCorners(bad);
    const Frustum sliced = Frustum::Slice(f, s, s);
    const Frustum transformed = Frustum::Transform(bad, sliced);
    Frustum::TestSphere(f, v, s);
    Frustum::TestSphereTransformed(f, bad, Sphere{v, s});
    Frustum::TestBox(f, box);
    Frustum::TestFrustum(f, transformed);
    Frustum::TestCapsule(f, Capsule{v, v, s});
    Plane planes[Frustum::kMaxShadowPlanes];
    const int count = Frustum::ShadowCasterPlanes(f, v, planes);
    // The result is either no planes or a set of three to six, whatever the input;
    // kMaxShadowPlanes sizes the buffer.
    EXPECT_TRUE(count == 0 || (count >= 3 && count <= 6));
    OrientedBox3 obb;
    obb.transform = bad;
    obb.halfExtents = v;
    Array<Plane> occluder;
    Array<CornerPair> silhouette, inner;
    OrientedBox3::OcclusionPlanes(obb, v, occluder, silhouette, inner);
    EXPECT_LE(occluder.Count(), 9u);
    Plane nine[kOccluderPlaneCount];
    for (Plane& p : nine) p = {v, s};
    OccluderContainsBox(box, nine);
    OccluderContainsSphere(Sphere{v, s}, nine);
    OccluderContainsCapsule(Capsule{v, v, s}, nine);
  }
}

TEST(MathBadInput, SpringsRampsAnglesAndSplinesSurviveEveryInput) {
  for (f32 s : BadInputScalars()) {
    Spring spring{s, 0, s, s, s};
    Spring::Step(spring, s);
    // An ordinary step after the bad one runs on whatever state that left behind.
    Spring::Step(spring, 0.1f);
    SinkBadInput(spring.value);
    Spring3 spring3;
    spring3.position = {s, s, s};
    spring3.stiffness = s;
    Spring3::Step(spring3, s);
    SinkBadInput(spring3.position);
    for (s32 mode : {0, 1, 2, 3}) {
      EaseRamp ramp{mode, s, 0, 0};
      EaseRamp::Advance(ramp, s);
      // Comparisons with NaN are false, so this also requires that the ramp never ends up NaN.
      EXPECT_TRUE(ramp.value >= 0 && ramp.value <= 1) << s;
    }
    SinkBadInput(ClampAngleDegrees(s, s, 0));
    SinkBadInput(PerpendicularUnit({s, s, s}, {0, 1, 0}).Xyz());
    SinkBadInput(UpPerpendicularTo({s, 0, 0}).Xyz());

    Spline spline;
    for (const vec3& p : {vec3(0, 0, 0), vec3(s, s, s), vec3(s, 0, 1), vec3(1, 1, 1)}) {
      spline.AddPoint(p);
      // The cast to signed comes before the subtraction, so an empty segment list gives -1 and not
      // a huge unsigned index.
      spline.RebuildSegment(static_cast<s32>(spline.Segments().Count()) - 1);
    }
    f32 offset = 0;
    spline.FindSegmentByDistance(s, offset);
    // The total length comes from the bad points themselves, so it may be non-finite when passed
    // back in as a distance.
    spline.FindSegmentByDistance(spline.TotalLength(), offset);
    SinkBadInput(spline.PointAtDistance(s));
    vec3 closest;
    spline.FindClosestPoint({s, s, s}, closest);
    vec3 out;
    EvaluateHermiteSegment(out, spline.Segments()[0], s);
    SinkBadInput(out);
  }
}

}  // namespace
