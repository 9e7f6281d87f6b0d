#include "nav/path_regions.h"

#include <gtest/gtest.h>


namespace {

TEST(PathRegions, PendingRegionsWaitUntilTheGraphTakesThemAllAtOnce) {
  TakePendingPathRegions();
  EXPECT_TRUE(GetPendingPathRegions().IsEmpty());

  Array<vec4> first(kMEMTAG_Navigation), second(kMEMTAG_Navigation);
  first.PushBack(vec4(0, 0, 1, 1));
  second.PushBack(vec4(2, 2, 3, 3));
  second.PushBack(vec4(-1, -1, 0, 0));
  AppendPendingPathRegions(first);
  AppendPendingPathRegions(second);
  ASSERT_EQ(GetPendingPathRegions().Count(), 3u);
  EXPECT_EQ(GetPendingPathRegions()[1].x, 2.0f);

  TakePendingPathRegions();
  EXPECT_TRUE(GetPendingPathRegions().IsEmpty());
}

TEST(PathRegions, ADomainWithoutObstructingEntitiesGivesNoRegions) {
  Array<vec4> out(kMEMTAG_Navigation);
  EXPECT_EQ(ComputePathRegions(nullptr, out), 0u);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
