/*
 * Checks how a spline measures its path and when relative control points become world positions.
 * Length needs only a bare CoSpline, while the shift needs an entity, because it happens when a
 * CoTransform is added beside the spline.
 */
#include "game/interaction/co_spline.h"

#include <gtest/gtest.h>

#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

Array<vec3> SplineTestPoints(std::initializer_list<vec3> points) {
  Array<vec3> out(kMEMTAG_Gameplay);
  for (const vec3& point : points) out.PushBack(point);
  return out;
}

TEST(CoSpline, ThePathIsMeasuredAlongItsPoints) {
  CoSpline one;
  one.SetControlPoints(SplineTestPoints({vec3(1, 2, 3)}));
  // A single point has no segment to measure, so the length is zero.
  EXPECT_EQ(one.GetPath().TotalLength(), 0.0f);
  CoSpline two;
  // One segment with sides 3 and 4: the square root of 9 + 16 is 5.
  two.SetControlPoints(SplineTestPoints({vec3(0, 0, 0), vec3(3, 4, 0)}));
  EXPECT_EQ(two.GetPath().TotalLength(), 5.0f);
  two.SetControlPoints(SplineTestPoints({}));
  EXPECT_EQ(two.GetControlPoints().Count(), 0u) << "writing rebuilds from nothing";
}

class SplineTest : public WorldObjectFixture {};

TEST_F(SplineTest, RelativePointsShiftOnceByThePositionWhereTheTransformJoins) {
  Entity* entity = Entity::Create(Name::Intern("SplineTestPath"), Game(), GetKnownDomain(kKD_Debug));
  auto* spline = static_cast<CoSpline*>(entity->AddComponentOfType(CoSpline::GetStaticType()));
  spline->PointsAreRelative = true;
  spline->SetControlPoints(SplineTestPoints({vec3(0, 0, 0), vec3(1, 0, 0)}));
  // Positioned before it is added, so (10, 0, 5) is the position at the moment of joining and (1,
  // 0, 0) becomes (11, 0, 5).
  auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  transform->SetWorldPosition(vec3(10, 0, 5));
  entity->AddComponent(transform);
  Array<vec3> points = spline->GetControlPoints();
  ASSERT_EQ(points.Count(), 2u);
  EXPECT_EQ(points[0], vec3(10, 0, 5));
  EXPECT_EQ(points[1], vec3(11, 0, 5));
  transform->SetWorldPosition(vec3(50, 0, 0));
  EXPECT_EQ(spline->GetControlPoints()[0], vec3(10, 0, 5)) << "the path does not follow the entity";
}

}  // namespace
