#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/math/scalar.h"
#include "physics/sim/hair_sim.h"

namespace {

// A root at the origin and two strands of three particles hanging 0.1
// apart, at x = ±0.1.
std::unique_ptr<HairSim> TwoStrands() {
  std::vector<vec3> points = {vec3()};
  for (f32 x : {-0.1f, 0.1f})
    for (int k = 0; k < 3; ++k) points.push_back(vec3(x, -0.1f * f32(k + 1), 0));
  Array<s32> sizes;
  sizes.PushBack(3);
  sizes.PushBack(3);
  auto hair = std::make_unique<HairSim>(points.data(), u32(points.size()), sizes, vec3(), quat::Identity());
  hair->Finalize();
  return hair;
}

TEST(HairSim, FinalizePinsTheRootFullyAndEachStrandStartByHalf) {
  auto hair = TwoStrands();
  ASSERT_EQ(hair->pins.Count(), 3u);
  EXPECT_EQ(hair->pins[0].particle, 0);
  EXPECT_EQ(hair->pins[0].weight, 1.0f);
  EXPECT_EQ(hair->pins[1].particle, 1);
  EXPECT_EQ(hair->pins[1].weight, 0.5f);
  EXPECT_EQ(hair->pins[1].point.Xyz(), vec3(-0.1f, -0.1f, 0));
  EXPECT_EQ(hair->pins[2].particle, 4);
  // One stick chain a strand, without the segment from the root; it may
  // shrink to 95 % and is never taut.
  ASSERT_EQ(hair->stickChains.Count(), 2u);
  const auto* header = reinterpret_cast<const Verlet::StickChainHeader*>(hair->packedStickChains);
  EXPECT_EQ(header->first, 1);
  EXPECT_EQ(header->count, 3);
  EXPECT_EQ(header->tautLength, 0.0f);
  EXPECT_EQ(header->tautRatio, 0.75f);
  EXPECT_FLOAT_EQ(header->share, 0.2f);
  EXPECT_NEAR(header->cosine, 0.0f, 1e-6f);
  EXPECT_NEAR(hair->packedStickChains[2].x, 0.095f, 1e-6f);
  EXPECT_NEAR(hair->packedStickChains[2].y, 0.1f, 1e-6f);
  EXPECT_EQ(hair->packedSize, 12);
  EXPECT_EQ(hair->flutterBlockSize, 64);
  for (u32 s = 0; s < 2; ++s) {
    EXPECT_GE(hair->flutterPhases[s].x, 0.0f);
    EXPECT_LT(hair->flutterPhases[s].x, 1.0f);
    EXPECT_EQ(hair->flutterPhases[s].w, 0.0f);
  }
}

// The flutter alone (stiffness and straightening off), one force pass.
TEST(HairSim, FlutterNeedsWindAndMoreThanTwoIterationsAndGrowsAlongTheStrand) {
  struct Case {
    const char* name;
    f32 windX;
    u32 iterations;
    bool flutters;
  } cases[] = {
      {"wind and five iterations", 0.03f, 5, true},
      {"no wind", 0.0f, 5, false},
      {"two iterations", 0.03f, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hair = TwoStrands();
    hair->wind[0] = c.windX;
    hair->wind[1] = c.windX;
    hair->iterations = c.iterations;
    hair->filteredMotion = vec3(1, 0, 0);
    hair->elapsed = 0.4f;
    hair->HairForces(1.0f / 30.0f);
    const f32 first = hair->positions[1].x + 0.1f;
    const f32 middle = hair->positions[2].x + 0.1f;
    const f32 last = hair->positions[3].x + 0.1f;
    EXPECT_EQ(first, 0.0f);
    if (!c.flutters) {
      EXPECT_EQ(middle, 0.0f);
      EXPECT_EQ(last, 0.0f);
      continue;
    }
    // m = k² / (n − 1)²: a quarter at the middle particle, all at the tip.
    const f32 amplitude = 0.03f / 30.0f + 0.15f;
    const f32 px = hair->flutterPhases[0].x + 0.4f * 7.0f * 1.1f;
    EXPECT_NEAR(middle, amplitude * 0.25f * Math::Sin(1.7f * 2 + px), 1e-6f);
    EXPECT_NEAR(last, amplitude * Math::Sin(1.7f * 3 + px), 1e-6f);
    EXPECT_EQ(hair->flutterOffsets[0].x, Math::Sin(1.7f * 3 + px));
  }
}

TEST(HairSim, StiffnessPullsTowardTheRestShapeCappedAtSixteen) {
  auto hair = TwoStrands();
  hair->wind[0] = hair->wind[1] = 0;
  hair->hairStiff = 10.0f;
  // Particle 1 pushed 1 away from its rest offset of length √0.02:
  // (|c|² / |s|² + 0.95)² is far above 16.
  hair->positions[1] = vec4(0.9f, -0.1f, 0, 0);
  hair->HairForces(1.0f / 30.0f);
  EXPECT_NEAR(hair->positions[1].x, 0.9f - 1.0f * 16.0f * 10.0f * 0.0005f, 1e-5f);
}

TEST(HairSim, EachSolveKeepsStrandSegmentsBetweenNinetyFiveAndAHundredPercent) {
  auto hair = TwoStrands();
  hair->wind[0] = hair->wind[1] = 0;
  hair->iterations = 5;
  for (int step = 0; step < 20; ++step) hair->Step(1.0f / 30.0f);
  for (u32 i : {2u, 3u, 5u, 6u}) {
    const f32 length = (hair->positions[i].Xyz() - hair->positions[i - 1].Xyz()).Length();
    EXPECT_GE(length, 0.095f - 1e-4f) << i;
    EXPECT_LE(length, 0.1f + 1e-4f) << i;
  }
  // Directions: the root's is up; each strand's run follows its particles.
  EXPECT_EQ(hair->directions[0], vec4(0, 1, 0, 0));
  EXPECT_LT(hair->directions[1].y, -0.9f);
}

}  // namespace
