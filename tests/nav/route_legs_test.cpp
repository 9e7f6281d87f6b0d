#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nav/route_legs.h"
#include "tests/nav/route_fixtures.h"

namespace {

// A route along one row of blocks: the crossings are straightened onto the
// row and refined towards their portals' own points, unless the row lies
// within 2 of them.
TEST(RouteLegs, CrossingsMoveOntoTheStraightLineUnlessTheyLieWithinTwoOfTheirEntrance) {
  for (s32 row : {4, 10, 14, 15, 16, 26}) {
    SCOPED_TRACE(row);
    RouteWorld world(3);
    StartPathSystem(0);
    RecordingListener listener;
    const vec3 from = world.Cell(3, row), to = world.Cell(188, row);
    RequestHighLevelPath(&listener, from, to, new HLGCostModifier(false, 0.5f, 8.0f));
    for (int tick = 0; tick < 20 && listener.heard.empty(); ++tick) PathTick();
    ASSERT_EQ(listener.heard.size(), 1u);
    ASSERT_TRUE(listener.heard[0].found);
    const std::vector<PathLeg>& legs = listener.legs[0];
    ASSERT_EQ(legs.size(), 6u) << "one leg per block of the row";
    for (size_t j = 1; j < legs.size(); ++j) {
      const EntranceNode* exit = legs[j - 1].toEntrance;
      vec3 own;
      exit->patch->GetGraph()->GetNodePosition(&own, exit->graphNode);
      const f32 expected = std::fabs(own.z - from.z) >= 2.0f ? from.z : own.z;
      EXPECT_FLOAT_EQ(legs[j - 1].toPosition.z, expected) << "crossing " << j;
      EXPECT_FLOAT_EQ(legs[j].fromPosition.z, expected) << "crossing " << j;
      EXPECT_NEAR(legs[j].fromPosition.x - legs[j - 1].toPosition.x, 1.0f, 1e-4f) << "neighbouring border cells";
    }
  }
}

}  // namespace
