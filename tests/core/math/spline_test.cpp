#include "core/math/spline.h"

#include <gtest/gtest.h>

namespace {

// Appends and rebuilds as the world's spline components do.
void AddSplinePoint(Spline& s, const vec3& p) {
  s.AddPoint(p);
  const s32 segments = static_cast<s32>(s.Segments().Count());
  s.RebuildSegment(segments - 1);
  if (segments >= 2) s.RebuildSegment(segments - 2);
}

TEST(Spline, OnePointAnswersEveryDistance) {
  Spline s;
  s.AddPoint({1, 2, 3});
  for (f32 x : {-5.0f, 0.0f, 3.0f}) EXPECT_EQ(s.PointAtDistance(x), vec3(1, 2, 3));
  f32 offset = -1;
  EXPECT_EQ(s.FindSegmentByDistance(0, offset), 0);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(s.FindSegmentByDistance(0.5f, offset), -1);
  vec3 closest(9, 9, 9);
  EXPECT_EQ(s.FindClosestPoint({0, 0, 0}, closest), -1);
  EXPECT_EQ(closest, vec3(9, 9, 9));
  EXPECT_EQ(Spline().PointAtDistance(1), vec3(0, 0, 0));
}

TEST(Spline, TwoPointsGiveAHalfChordTangentAndAZeroFarTangent) {
  Spline s;
  s.AddPoint({0, 0, 0});
  s.AddPoint({10, 0, 0});
  ASSERT_EQ(s.Segments().Count(), 1u);
  EXPECT_EQ(s.Segments()[0].t0, vec3(0, 0, 0));  // as appended
  s.RebuildSegment(0);
  EXPECT_EQ(s.Segments()[0].t0, vec3(5, 0, 0));
  EXPECT_EQ(s.Segments()[0].t1, vec3(0, 0, 0));
  EXPECT_EQ(s.TotalLength(), 10.0f);
  vec3 expected;
  EvaluateHermiteSegment(expected, s.Segments()[0], 0.5f);
  EXPECT_EQ(s.PointAtDistance(5), expected);
  EXPECT_EQ(expected, vec3(5.625f, 0, 0));  // tangents are not scaled by the chord
}

TEST(Spline, RebuildClampsToTheLastSegmentIndex) {
  Spline s;
  for (const vec3& p : {vec3(0, 0, 0), vec3(10, 0, 0), vec3(10, 0, 10)}) AddSplinePoint(s, p);
  ASSERT_EQ(s.Segments().Count(), 2u);
  // The newest segment's far neighbour is point s − 1 = 1, its own start.
  EXPECT_EQ(s.Segments()[1].t1, vec3(0, 0, 0));
  EXPECT_EQ(s.Segments()[1].t0, vec3(5, 0, 5));
  // Rebuilt once more after its point arrived: (P1 − P0)·0.5.
  EXPECT_EQ(s.Segments()[0].t1, vec3(5, 0, 0));
  EXPECT_EQ(s.Segments()[0].t0, vec3(5, 0, 0));
  s.RebuildSegment(-1);
  s.RebuildSegment(2);
  EXPECT_EQ(s.Segments()[1].t1, vec3(0, 0, 0));
}

TEST(Spline, DistancesOutsideThePathGiveItsEnds) {
  Spline s;
  for (const vec3& p : {vec3(0, 0, 0), vec3(3, 0, 0), vec3(3, 4, 0), vec3(3, 4, 12)}) AddSplinePoint(s, p);
  EXPECT_EQ(s.TotalLength(), 19.0f);
  EXPECT_EQ(s.PointAtDistance(-1), vec3(0, 0, 0));
  EXPECT_EQ(s.PointAtDistance(19), vec3(3, 4, 12));
  EXPECT_EQ(s.PointAtDistance(1e9f), vec3(3, 4, 12));
  struct Case {
    f32 x;
    s32 index;
    f32 offset;
  } cases[] = {
      {0, 0, 0}, {2.5f, 0, 2.5f}, {6.5f, 1, 3.5f}, {18, 2, 11},
      // On a point the walk stops before it: the segment that ends there.
      {3, 0, 3}, {7, 1, 4},
      // The total length itself: the first guess is limited to the last point.
      {19, 3, 0},
  };
  for (const Case& c : cases) {
    f32 offset = -1;
    EXPECT_EQ(s.FindSegmentByDistance(c.x, offset), c.index) << c.x;
    EXPECT_EQ(offset, c.offset) << c.x;
  }
  f32 offset;
  EXPECT_EQ(s.FindSegmentByDistance(-0.1f, offset), -1);
  EXPECT_EQ(s.FindSegmentByDistance(19.5f, offset), -1);
  // Walking by distance lands on the points themselves.
  EXPECT_EQ(s.PointAtDistance(3), vec3(3, 0, 0));
  EXPECT_EQ(s.PointAtDistance(7), vec3(3, 4, 0));
}

TEST(Spline, FirstGuessHandlesUnevenSpacingAndZeroLength) {
  Spline s;
  for (const vec3& p : {vec3(0, 0, 0), vec3(100, 0, 0), vec3(101, 0, 0), vec3(102, 0, 0), vec3(103, 0, 0)})
    AddSplinePoint(s, p);
  f32 offset;
  EXPECT_EQ(s.FindSegmentByDistance(99, offset), 0);  // guessed 3, walked back
  EXPECT_EQ(s.FindSegmentByDistance(102.5f, offset), 3);
  EXPECT_EQ(offset, 0.5f);

  Spline still;
  still.AddPoint({1, 1, 1});
  still.AddPoint({1, 1, 1});
  EXPECT_EQ(still.FindSegmentByDistance(0, offset), 0);  // 0/0 first guess
  EXPECT_EQ(still.PointAtDistance(0), vec3(1, 1, 1));

  // A repeated point inside the path, hit exactly at its distance.
  Spline repeated;
  for (const vec3& p : {vec3(0, 0, 0), vec3(0, 0, 0), vec3(10, 0, 0)}) AddSplinePoint(repeated, p);
  EXPECT_EQ(repeated.PointAtDistance(0), vec3(0, 0, 0));
}

TEST(Spline, ClosestPointProjectsOnChordsAndKeepsTheEarlierTie) {
  Spline s;
  for (const vec3& p : {vec3(0, 0, 0), vec3(10, 0, 0), vec3(20, 0, 0)}) AddSplinePoint(s, p);
  vec3 closest;
  EXPECT_EQ(s.FindClosestPoint({-5, 1, 0}, closest), 0);
  EXPECT_EQ(closest, vec3(0, 0, 0));
  EXPECT_EQ(s.FindClosestPoint({25, 0, 0}, closest), 1);
  EXPECT_EQ(closest, vec3(20, 0, 0));
  // Point 1 ends segment 0 and starts segment 1: equally near, the earlier wins.
  EXPECT_EQ(s.FindClosestPoint({10, 3, 0}, closest), 0);
  EXPECT_EQ(closest, vec3(10, 0, 0));
  // Inside a segment the curve is evaluated at the chord fraction.
  EXPECT_EQ(s.FindClosestPoint({15, 2, 0}, closest), 1);
  vec3 expected;
  EvaluateHermiteSegment(expected, s.Segments()[1], 0.5f);
  EXPECT_EQ(closest, expected);
}

TEST(Spline, ClearEmptiesEverything) {
  Spline s;
  AddSplinePoint(s, {0, 0, 0});
  AddSplinePoint(s, {1, 0, 0});
  s.Clear();
  EXPECT_EQ(s.Points().Count(), 0u);
  EXPECT_EQ(s.Segments().Count(), 0u);
  EXPECT_EQ(s.TotalLength(), 0.0f);
  AddSplinePoint(s, {5, 0, 0});
  EXPECT_EQ(s.Points()[0].distance, 0.0f);
}

}  // namespace
