// The sample trick-or-treat door and chest the level writer places.
#include <gtest/gtest.h>

#include <cmath>

#include "object/prototype/rtti_prototype.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace {

TEST(SampleVisits, TheDoorAndTheChestStandOnTheReliefAFewStepsFromThePlayerStart) {
  // Declared before the object data and so destroyed after it: the placements point at prototypes
  // that this scope defines, and DestroyObjectData runs while they still exist.
  levelgen::SamplePrototypeScope prototypes;
  ASSERT_TRUE(prototypes.IsDefined());
  ObjectData* data = CreateObjectData();
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(levelgen::AddSampleVisitPlacements(*data));
  ASSERT_EQ(data->prototypes.Count(), 2u);
  const struct {
    const char* name;
    u32 id;
  } expected[] = {{"Door_Sample", 190}, {"Chest_Sample", 191}};
  for (u32 i = 0; i < 2; ++i) {
    const PrototypePlacement* placed = data->prototypes[i];
    EXPECT_STREQ(placed->name.Text(), expected[i].name);
    ASSERT_NE(placed->prototype, nullptr);
    EXPECT_EQ(placed->prototype->OwnType->Name, Name::Intern(expected[i].name)) << "placed from its own prototype";
    EXPECT_EQ(placed->header.placementId, expected[i].id);
    const f32 x = placed->header.position[0];
    const f32 z = placed->header.position[2];
    // Distance in the ground plane only; height is left to the next check.
    EXPECT_LT(std::hypot(x - 2.0f, z - 2.0f), 10.0f) << "near the player start at (2, 2)";
    // The expected height is worked out at the placement's own x and z, half a unit above the
    // relief. The sum is made in double and narrowed to match the stored f32.
    EXPECT_FLOAT_EQ(placed->header.position[1], f32(levelgen::SampleReliefHeight(x, z) + 0.5)) << "on the relief";
  }
  DestroyObjectData(data);
}

}  // namespace
