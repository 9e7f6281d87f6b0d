/*
 * Checks how a breadcrumb component turns its owner's movement into a trail of points: which steps
 * are recorded, how the ring drops old points and when the trail is emptied. The tests move the
 * owner along x with MoveTo, which also runs the component's update, and read the result back
 * through Trail.
 */
#include "game/interaction/co_breadcrumb.h"

#include <gtest/gtest.h>

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

class BreadcrumbTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    transform = new CoTransform();
    entity->AddComponent(transform);
    crumbs = static_cast<CoBreadcrumb*>(entity->AddComponentOfType(CoBreadcrumb::GetStaticType()));
  }
  // The zero time step means a crumb can only come from the distance moved, not from elapsed time.
  void MoveTo(f32 x) {
    transform->SetWorldPosition(vec3(x, 0, 0));
    crumbs->Update(0.0f);
  }
  std::vector<f32> Trail() {
    crumbs->GetTrail(trail);
    std::vector<f32> xs;
    for (const vec3& crumb : trail) xs.push_back(crumb.x);
    return xs;
  }

  locomotiontest::LocomotionWorld ground;
  CoTransform* transform = nullptr;
  CoBreadcrumb* crumbs = nullptr;
  Array<vec3> trail;
};

}  // namespace

TEST_F(BreadcrumbTest, TheFirstPositionIsOnlyTheReferenceAndShortStepsRecordNothing) {
  MoveTo(5.0f);
  EXPECT_TRUE(Trail().empty()) << "a fresh trail's first update writes nothing, however far the owner is";
  MoveTo(5.3f);
  MoveTo(5.39f);
  EXPECT_TRUE(Trail().empty()) << "steps within 0.4 units of the reference record nothing";
  // Measured from the reference at 5.0 this step is 0.5, beyond the 0.4 limit. Had the short steps
  // dragged the reference along to 5.39, only 0.11 would remain and nothing would be recorded.
  MoveTo(5.5f);
  EXPECT_EQ(Trail(), (std::vector<f32>{5.5f}));
}

TEST_F(BreadcrumbTest, ARingOf32KeepsTheNewest31OldestFirstAndAJumpLeavesOnlyTheLandingPoint) {
  MoveTo(0.0f);
  for (int i = 1; i <= 40; ++i) MoveTo(0.5f * f32(i));
  const std::vector<f32> xs = Trail();
  ASSERT_EQ(xs.size(), 31u);
  // The newest 31 crumbs are steps 10 to 40, so xs[0] is 5.0 and xs[30] is 20.0. Multiples of 0.5
  // are exact in f32, which allows plain equality.
  for (u32 i = 0; i < 31; ++i) EXPECT_EQ(xs[i], 0.5f * f32(i + 10)) << i;

  MoveTo(23.0f);
  EXPECT_EQ(Trail(), (std::vector<f32>{23.0f})) << "a jump of 3 units empties the trail first";
}

TEST_F(BreadcrumbTest, GetTrailReplacesWhatTheArrayHeldAndLeavesRoomForAFullRing) {
  trail.PushBack(vec3(9, 9, 9));
  trail.PushBack(vec3(8, 8, 8));
  MoveTo(0.0f);
  MoveTo(1.0f);
  EXPECT_EQ(Trail(), (std::vector<f32>{1.0f}));
  EXPECT_GE(trail.Capacity(), 32u);
}

TEST_F(BreadcrumbTest, ResetRightAfterARecordedStepLeavesTheTrailEmpty) {
  MoveTo(0.0f);
  MoveTo(1.0f);
  MoveTo(2.0f);
  crumbs->Reset();
  EXPECT_TRUE(Trail().empty()) << "the owner stands on the newest crumb: nothing is written again";
  EXPECT_EQ(crumbs->GetHead(), 0);
  EXPECT_EQ(crumbs->GetTail(), 0);
}
