/*
 * Checks boxes, segments and 2D triangles against fixed expected values or against a second route
 * to the same result. Box transforms are compared with one another and with the bounds of corners
 * moved one by one, while the distance, ray and containment tests walk tables of cases. The tests
 * share just a constant box and a componentwise comparison, so none depends on another having run.
 * EXPECT_EQ on a float, or a tolerance of zero, means that even a last-bit change in the
 * arithmetic fails.
 */
#include "core/math/bounds.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/mat4.h"

namespace {

void ExpectBoundsVecNear(const vec3& a, const vec3& b, f32 tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Centred on the origin with a different half extent on each axis, so a result with two axes
// swapped cannot pass.
const Box3 kBoundsSampleBox({-1, -2, -3}, {1, 2, 3});

TEST(MathBox3, TransformByAndCentreExtentAgreeOnATurnedBox) {
  // A quarter turn about Y carries Z onto X and X onto −Z, so the half extents (1, 2, 3) become
  // (3, 2, 1).
  mat4 m = mat4::RotationY(90);
  Box3 viaEdges = Box3::TransformBy(kBoundsSampleBox, m);
  ExpectBoundsVecNear(viaEdges.min, {-3, -2, -1}, 1e-5f);
  ExpectBoundsVecNear(viaEdges.max, {3, 2, 1}, 1e-5f);
  Box3 viaCentre = kBoundsSampleBox;
  Box3::TransformCentreExtent(viaCentre, m);
  ExpectBoundsVecNear(viaCentre.min, {-3, -2, -1}, 1e-5f);
  ExpectBoundsVecNear(viaCentre.max, {3, 2, 1}, 1e-5f);
  const Box3 constructed(kBoundsSampleBox, m);
  // Compared without a tolerance, unlike the centre-extent route: the constructor has to give the
  // very floats TransformBy gives.
  EXPECT_EQ(constructed.min, viaEdges.min);
  EXPECT_EQ(constructed.max, viaEdges.max);

  // With a translation and a turn about a slanted axis both give the bounds
  // of the eight transformed corners.
  m = mat4::FromQuatPosition(quat::FromAxisAngle({vec3(1, 2, 3).Normalized(), 37}), {5, -1, 2});
  vec3 corners[8];
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i pick the sign of x, y and z, so i = 5 gives (1, −2, 3).
    const vec3 p((i & 1) ? 1.0f : -1.0f, (i & 2) ? 2.0f : -2.0f, (i & 4) ? 3.0f : -3.0f);
    corners[i] = mat4::TransformPoint3(m, p);
  }
  const Box3 expected = Box3::FromCorners8(corners);
  viaEdges = Box3::TransformBy(kBoundsSampleBox, m);
  // TransformCentreExtent overwrites its argument, which by now holds the turned box, so the
  // sample is loaded again.
  viaCentre = kBoundsSampleBox;
  Box3::TransformCentreExtent(viaCentre, m);
  for (const Box3& b : {viaEdges, viaCentre}) {
    ExpectBoundsVecNear(b.min, expected.min, 1e-5f);
    ExpectBoundsVecNear(b.max, expected.max, 1e-5f);
  }
  ExpectBoundsVecNear(Box3::FromTransformedCorners(m, kBoundsSampleBox).min, expected.min, 1e-5f);
}

TEST(MathBox3, FromOrientedBoxUsesTheCentreRowAndAbsoluteExtents) {
  OrientedBox3 obb;
  obb.transform = mat4::FromQuatPosition(quat::FromAxisAngle({{0, 0, 1}, 45}), {10, 0, 0});
  obb.halfExtents = {1, 1, 2};
  const Box3 box = Box3::FromOrientedBox3(obb);
  // At 45° the x and y half extents become 1·cos 45° + 1·sin 45° = √2. The turn about Z leaves the
  // 2 alone, and the translation moves the centre to x = 10.
  const f32 diagonal = std::sqrt(2.0f);
  ExpectBoundsVecNear(box.min, {10 - diagonal, -diagonal, -2}, 1e-5f);
  ExpectBoundsVecNear(box.max, {10 + diagonal, diagonal, 2}, 1e-5f);
}

TEST(MathBox3, FromTransformedCornersProjectsEachCorner) {
  const mat4 projection = mat4::Perspective(90, 1, 1, 100);
  const Box3 box = Box3::FromTransformedCorners(projection, Box3({-1, -1, -10}, {1, 1, -2}));
  // The nearer face spreads to ±0.5, the farther to ±0.1.
  ExpectBoundsVecNear(box.min, {-0.5f, -0.5f, ProjectPoint(projection, {0, 0, -2}).z}, 1e-5f);
  // Depth grows with distance, so the maximum mixes corners: x and y come from the face at z = −2
  // (1 / 2 = 0.5), z from the face at z = −10.
  ExpectBoundsVecNear(box.max, {0.5f, 0.5f, ProjectPoint(projection, {0, 0, -10}).z}, 1e-5f);
}

TEST(MathBox3, DistanceIsTheLengthOfTheGap) {
  struct Case {
    Box3 a, b;
    f32 distance;
  } cases[] = {
      {{{0, 0, 0}, {1, 1, 1}}, {{2, 2, 2}, {3, 3, 3}}, std::sqrt(3.0f)},
      {{{2, 2, 2}, {3, 3, 3}}, {{0, 0, 0}, {1, 1, 1}}, std::sqrt(3.0f)},
      {{{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}, 0},  // touching
      {{{0, 0, 0}, {4, 4, 4}}, {{1, 1, 1}, {2, 2, 2}}, 0},  // inside
      {{{0, 0, 0}, {1, 1, 1}}, {{0, 5, 0}, {1, 6, 1}}, 4},
  };
  // The gap is taken per axis and is zero where the boxes overlap. Gaps of (1, 1, 1) give √3, and
  // (0, 4, 0) gives 4. The first two cases swap the arguments to show that order does not matter.
  for (const Case& c : cases) EXPECT_EQ(Box3::DistanceToBox(c.a, c.b), c.distance);
}

TEST(MathBox3, DistanceToPointIsZeroInsideAndTheGapOutside) {
  const Box3 box({0, 0, 0}, {2, 2, 2});
  struct Case {
    vec3 point;
    f32 distance;
  } cases[] = {
      {{1, 1, 1}, 0},                 // inside
      {{2, 1, 0}, 0},                 // on a face
      {{5, 1, 1}, 3},                 // beside a face
      {{-3, -4, 1}, 5},               // beside an edge
      {{3, 3, 3}, std::sqrt(3.0f)},   // beyond a corner
  };
  // For (−3, −4, 1) the gaps to the box are (3, 4, 0), hence 5.
  for (const Case& c : cases) EXPECT_EQ(Box3::DistanceToPoint(box, c.point), c.distance);
}

TEST(MathBox3, IntersectRayFollowsTheSlabs) {
  const Box3 unit({-1, -1, -1}, {1, 1, 1});
  struct Case {
    vec3 origin, direction;
    f32 maxDistance;
    bool hit;
    // Both are multiples of the direction, not lengths. The last case has direction (1, 1, 0): −5
    // + 4 = −1 enters and −5 + 6 = 1 leaves, though the distance travelled to the entry is 4√2.
    f32 enter, exit;
  } cases[] = {
      {{-5, 0, 0}, {1, 0, 0}, 100, true, 4, 6},
      {{-5, 0, 0}, {1, 0, 0}, 5, true, 4, 5},       // exit capped at the max distance
      {{-5, 0, 0}, {1, 0, 0}, 3, false, 0, 0},
      {{-5, 2, 0}, {1, 0, 0}, 100, false, 0, 0},    // zero y component, origin outside the y slab
      {{0, 0, 0}, {0, 0, 1}, 100, true, 0, 1},      // from inside
      {{5, 0, 0}, {1, 0, 0}, 100, false, 0, 0},     // box behind the origin
      {{-5, -5, 0}, {1, 1, 0}, 100, true, 4, 6},
  };
  for (const Case& c : cases) {
    // −7 is a value no case expects, so a write on a miss shows up.
    f32 enter = -7, exit = -7;
    ASSERT_EQ(Box3::IntersectRay(unit, c.origin, c.direction, c.maxDistance, enter, exit), c.hit);
    if (!c.hit) {
      EXPECT_EQ(enter, -7);  // untouched on a miss
      EXPECT_EQ(exit, -7);
      continue;
    }
    // From inside the box the slab entry would lie at −1, behind the origin; the table expects 0.
    EXPECT_NEAR(enter, c.enter, 1e-5f);
    EXPECT_NEAR(exit, c.exit, 1e-5f);
  }
}

TEST(MathSegment, ADegenerateSegmentMeasuresFromAFarPointOnItsLine) {
  const Segment s({1, 2, 3}, {1, 2, 3});
  EXPECT_EQ(s.direction, vec3(0, 0, 0));
  EXPECT_EQ(s.length, 0);
  // dir = 0, so λ = ±1e9 multiplies a zero vector: the plain distance.
  EXPECT_EQ(Segment::DistanceSquaredToLine(s, {1, 2, 5}), 4.0f);

  const Segment line({0, 0, 0}, {2, 0, 0});
  EXPECT_EQ(line.direction, vec3(1, 0, 0));
  EXPECT_EQ(line.length, 2);
  // The distance to the x axis is 3² + 4² = 25. Clamped to the end (2, 0, 0) it would be 25 + 25 =
  // 50.
  EXPECT_EQ(Segment::DistanceSquaredToLine(line, {7, 3, 4}), 25.0f);  // beyond the end: the line counts
  // A short segment keeps its unnormalised direction.
  const Segment tiny({0, 0, 0}, {1e-6f, 0, 0});
  EXPECT_EQ(tiny.direction, vec3(1e-6f, 0, 0));
}

TEST(MathSegment2D, DistanceSquaredCoversCrossingParallelAndDisjointSegments) {
  struct Case {
    // The second pair is an offset from the first point, not an end point: {{0, 2}, {2, −2}} runs
    // from (0, 2) to (2, 0).
    Segment2D a, b;
    // Holds the squared distance, so an offset of (2, 1) is listed as 5.
    f32 distance;
  } cases[] = {
      {{{0, 0}, {2, 2}}, {{0, 2}, {2, -2}}, 0},          // crossing
      {{{0, 0}, {1, 0}}, {{0, 1}, {1, 0}}, 1},           // parallel, one apart
      {{{0, 0}, {1, 0}}, {{3, 1}, {1, 0}}, 5},           // parallel, offset: end to end
      {{{0, 0}, {1, 0}}, {{2, 0}, {0, 1}}, 1},           // L with a gap: A's end stops short
      {{{2, 0}, {0, 1}}, {{0, 0}, {1, 0}}, 1},           // the same, swapped
      {{{0, 0}, {1, 0}}, {{0.5f, 2}, {0, 1}}, 4},        // B's start stops short above A
      {{{0, 0}, {4, 0}}, {{1, 0}, {1, 0}}, 0},           // overlapping on one line
  };
  for (const Case& c : cases) EXPECT_NEAR(Segment2D::DistanceSquared(c.a, c.b), c.distance, 1e-6f);
}

TEST(MathSegment2D, PointDistanceReportsTheParameterWhenAsked) {
  const Segment2D s{{0, 0}, {4, 0}};
  struct Case {
    vec2 p;
    f32 distance, parameter;
  } cases[] = {{{-1, 1}, 2, 0}, {{5, 0}, 1, 1}, {{1, 3}, 9, 0.25f}};
  for (const Case& c : cases) {
    // Starts outside the range 0 to 1, so a parameter that was not written is noticed. For (5, 0)
    // the raw value 5 / 4 is clamped to 1, leaving a squared distance of 1.
    f32 parameter = -1;
    EXPECT_EQ(Segment2D::PointDistanceSquared(c.p, s, &parameter), c.distance);
    EXPECT_EQ(parameter, c.parameter);
    EXPECT_EQ(Segment2D::PointDistanceSquared(c.p, s), c.distance);
  }
}

TEST(MathTriangle2D, VerticesAndEdgesCountAsInsideInEitherWinding) {
  const vec2 a(0, 0), b(4, 0), c(0, 4);
  struct Case {
    vec2 p;
    bool inside;
  } cases[] = {{{0, 0}, true}, {{4, 0}, true}, {{1, 1}, true}, {{2, 0}, true}, {{2, 2}, true},
               {{3, 3}, false}, {{-1, 1}, false}, {{1, -0.001f}, false}};
  for (const Case& k : cases) {
    EXPECT_EQ(PointInTriangle2D(k.p, a, b, c), k.inside) << k.p.x << "," << k.p.y;
    // Swapping b and c reverses the winding and so flips the sign of each edge test; the answer
    // must stay the same.
    EXPECT_EQ(PointInTriangle2D(k.p, a, c, b), k.inside) << k.p.x << "," << k.p.y;
  }
}

}  // namespace

TEST(Box3Helpers, ExpandByPointGrowsOnlyTheSidesThePointLiesBeyond) {
  Box3 box({0, 0, 0}, {1, 1, 1});
  Box3::ExpandByPoint(box, {2, 0.5f, -3});
  // x = 2 raises the maximum, z = −3 lowers the minimum, and y = 0.5 lies within the box and
  // changes neither.
  ExpectBoundsVecNear(box.min, {0, 0, -3}, 0.0f);
  ExpectBoundsVecNear(box.max, {2, 1, 1}, 0.0f);
}

TEST(Box3Helpers, CornersGoTopFaceThenBottomFaceEachAroundItsEdges) {
  const Box3 box({-1, -2, -3}, {1, 2, 3});
  vec3 c[8];
  Box3::GetCorners(box, c);
  const vec3 expected[8] = {{1, 2, 3},  {1, 2, -3},  {-1, 2, -3},  {-1, 2, 3},
                            {1, -2, 3}, {1, -2, -3}, {-1, -2, -3}, {-1, -2, 3}};
  for (int i = 0; i < 8; ++i) ExpectBoundsVecNear(c[i], expected[i], 0.0f);
  // Consecutive corners of a face differ in one coordinate: they share an edge.
  for (int face = 0; face < 2; ++face)
    for (int i = 0; i < 4; ++i) {
      // The modulo closes the loop, pairing corner 3 of a face with corner 0. A pair differing in
      // two coordinates would be a face diagonal.
      const vec3 a = c[face * 4 + i], b = c[face * 4 + (i + 1) % 4];
      EXPECT_EQ(int(a.x != b.x) + int(a.y != b.y) + int(a.z != b.z), 1);
    }
}
