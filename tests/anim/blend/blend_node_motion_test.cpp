/*
 * Checks a node that turns a wanted speed into at most two clip cycles, their weights and their
 * playback rates. SetSpeed picks a primary and perhaps a secondary from the forward or backward
 * list; Advance then runs the clocks and holds the secondary to the primary's phase. The helpers
 * build cycles with a known travel speed, so expected rates are simply speed over natural speed.
 * Further tests cover empty and odd lists, cloning, and iterating over the clips of a composite
 * node.
 */
#include "anim/blend/blend_node_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "anim/blend/blend_node_blend_base.h"
#include "anim/blend/blend_node_control.h"
#include "anim/resource/anim_resource.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace {

using animtest::AnimRecipe;

class MotionNode : public animtest::AnimRuntimeTest {
protected:
  // A looping cycle whose clip travels `natural` units per second.
  BlendNode_Control* Cycle(f32 natural, f32 length = 1.0f) {
    AnimRecipe recipe;
    recipe.length = length;
    auto* node = new BlendNode_Control(AddAnim(recipe), true);
    // The resource stores distance per pass, not speed. Run travels 4.0 a second over 0.5 s, so it
    // stores 2.0, and dividing by the length gives the 4.0 back.
    node->resource->fourthValue = natural * length;
    return node;
  }
  // Walk (1.5) and run (4.0) forwards, a back-step (1.0) backwards.
  void FillWalkRun(BlendNode_Motion& motion) {
    walk = Cycle(1.5f);
    run = Cycle(4.0f, 0.5f);
    back = Cycle(1.0f);
    // The list goes from slow to fast, because the first entry faster than the wanted speed
    // becomes the primary and the one before it the secondary.
    motion.forward.PushBack({walk, 1.5f});
    motion.forward.PushBack({run, 4.0f});
    motion.backward.PushBack({back, 1.0f});
  }
  BlendNode_Control* walk = nullptr;
  BlendNode_Control* run = nullptr;
  BlendNode_Control* back = nullptr;
};

TEST_F(MotionNode, ASpeedPicksAndRateMatchesTheCyclesAroundIt) {
  struct Case {
    f32 speed;
    const char* primary;
    const char* secondary;
    f32 primaryWeight, primaryRate, secondaryRate;
    u32 primaryFlags;
  };
  // The blend d runs from 0 at the slower natural speed to 1 at the faster: at 2.5, (2.5 - 1.5) /
  // (4.0 - 1.5) = 0.4. The weight changes only around the middle: d up to 0.4 gives the floor of
  // 0.002, 0.5 gives 0.5 and 0.6 gives 1. Each rate is speed over natural speed, so 2.5 plays run
  // at 0.625 and walk at about 1.667.
  const Case cases[] = {
      {2.5f, "run", "walk", 0.002f, 0.625f, 2.5f / 1.5f, 3},  // d = 0.4
      {3.0f, "run", "walk", 1.0f, 0.75f, 2.0f, 3},           // d = 0.6
      {2.75f, "run", "walk", 0.5f, 0.6875f, 2.75f / 1.5f, 3},  // d = 0.5
      {1.6f, "run", "walk", 0.002f, 0.4f, 1.6f / 1.5f, 3},
      {5.0f, "run", nullptr, 1.0f, 1.25f, 0, 3},   // above every cycle
      {1.0f, "walk", nullptr, 1.0f, 1.0f / 1.5f, 0, 3},
      {0.0f, "walk", nullptr, 1.0f, 0.0f, 0, 0},   // standing: no root motion
      {1.5f, "run", "walk", 0.002f, 0.375f, 1.0f, 3},  // the first entry faster than s
      {-0.5f, "back", nullptr, 1.0f, 0.5f, 0, 3},  // backward by magnitude
  };
  for (const Case& c : cases) {
    BlendNode_Motion motion;
    FillWalkRun(motion);
    auto name = [&](const BlendNode_Control* node) -> const char* {
      return node == walk ? "walk" : node == run ? "run" : node == back ? "back" : nullptr;
    };
    motion.SetSpeed(c.speed);
    EXPECT_FLOAT_EQ(motion.speed, c.speed);
    EXPECT_STREQ(name(motion.primary), c.primary) << c.speed;
    EXPECT_STREQ(name(motion.secondary), c.secondary) << c.speed;
    EXPECT_NEAR(motion.primaryWeight, c.primaryWeight, 1e-5f) << c.speed;
    EXPECT_NEAR(motion.secondaryWeight, 1.0f - c.primaryWeight, 1e-5f) << c.speed;
    EXPECT_NEAR(motion.primary->rate, c.primaryRate, 1e-5f) << c.speed;
    EXPECT_EQ(motion.primary->rootMotionFlags, c.primaryFlags) << c.speed;
    if (motion.secondary != nullptr) {
      EXPECT_NEAR(motion.secondary->rate, c.secondaryRate, 1e-5f) << c.speed;
      EXPECT_EQ(motion.secondary->rootMotionFlags, 3u) << c.speed;
    }
  }
}

TEST_F(MotionNode, ANewPrimaryTakesTheGaitPhaseAndTheSecondaryFollowsThePrimary) {
  BlendNode_Motion motion;
  FillWalkRun(motion);
  motion.SetSpeed(1.0f);
  EXPECT_EQ(motion.primary, walk);
  // Walk plays at 1 / 1.5, so 0.45 s moves its 1 s clip to 0.3.
  EXPECT_TRUE(motion.Advance(1.0f, 0.45f));
  const f32 phase = walk->GetPhase();
  EXPECT_NEAR(phase, 0.3f, 1e-5f);
  motion.SetSpeed(2.9f);  // run becomes primary, walk secondary
  ASSERT_EQ(motion.primary, run);
  EXPECT_NEAR(run->GetPhase(), phase, 1e-5f);
  // Per step run gains 0.07 * 0.725 / 0.5 = 0.10 of phase, but walk at its own rate of 2.9 / 1.5
  // would gain 0.135. Left alone, the two would drift apart by more than 0.03 a step.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(motion.Advance(1.0f, 0.07f));
    EXPECT_NEAR(walk->GetPhase(), run->GetPhase(), 1e-4f) << "the slower cycle is re-locked every advance";
  }
  EXPECT_NEAR(motion.GetPhase(), run->GetPhase(), 1e-6f);
  EXPECT_EQ(walk->loopsThisStep, 0);

  // Speeds around the bracket keep picking the same pair: no phase jump.
  motion.SetSpeed(2.6f);
  EXPECT_NEAR(walk->GetPhase(), run->GetPhase(), 1e-4f);

  // One slot more than expected, so the loop ends on the iterator's nullptr and not on a full
  // array.
  RsRef<AnimResource> seen[3];
  BlendNode::NodeIterator* iterator = motion.CreateIterator();
  u32 n = 0;
  while (n < 3 && iterator->Next(&seen[n]) != nullptr) ++n;
  delete iterator;
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(seen[0], run->animation);
  EXPECT_EQ(seen[1], walk->animation);
}

TEST_F(MotionNode, DegenerateListsPlaySafely) {
  {
    BlendNode_Motion empty;
    empty.SetSpeed(2.0f);
    EXPECT_EQ(empty.primary, nullptr);
    EXPECT_TRUE(empty.Advance(1.0f, 0.1f)) << "an empty list stays alive";
    EXPECT_FLOAT_EQ(empty.GetPhase(), 0.0f);
    EXPECT_FALSE(empty.ClaimJoints(nullptr));
    EXPECT_FLOAT_EQ(BlendNode_Motion::MaxCycleSpeed(empty.forward), 0.0f);
  }
  {
    BlendNode_Motion still;
    // Speed over natural speed would divide by zero here, so the rate falls back to 1.
    BlendNode_Control* cycle = Cycle(0.0f);
    still.forward.PushBack({cycle, 0.0f});
    still.SetSpeed(3.0f);
    EXPECT_FLOAT_EQ(cycle->rate, 1.0f) << "a cycle that does not travel plays at rate 1";
  }
  {
    BlendNode_Motion twins;
    BlendNode_Control* slow = Cycle(2.0f);
    BlendNode_Control* fast = Cycle(2.0f);
    // The listed speeds 1 and 3 bracket the wanted 2, but both clips travel at 2.0. The blend
    // would be 0 / 0, which is why the weight is expected to be 1 and the rate is checked for NaN.
    twins.forward.PushBack({slow, 1.0f});
    twins.forward.PushBack({fast, 3.0f});
    twins.SetSpeed(2.0f);
    EXPECT_EQ(twins.primary, fast);
    EXPECT_FLOAT_EQ(twins.primaryWeight, 1.0f) << "equal natural speeds count as all the way";
    EXPECT_FALSE(std::isnan(twins.primary->rate));
  }
  {
    BlendNode_Motion motion;
    FillWalkRun(motion);
    motion.SetSpeed(std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(motion.primary, walk);
    EXPECT_FLOAT_EQ(walk->rate, 0.0f) << "a speed that is not a number counts as 0";
    EXPECT_FLOAT_EQ(BlendNode_Motion::MaxCycleSpeed(motion.forward), 4.0f);
    BlendNode_Motion::ClearRootTranslation(motion.forward);
    EXPECT_EQ(run->rootMotionFlags & 2u, 0u);
  }
}

TEST_F(MotionNode, CloningCopiesEveryCycleOrNothing) {
  BlendNode_Motion motion;
  FillWalkRun(motion);
  motion.SetSpeed(2.75f);
  motion.Advance(1.0f, 0.2f);

  BlendNode* made = motion.Clone(nullptr);
  ASSERT_NE(made, nullptr);
  auto* copy = static_cast<BlendNode_Motion*>(made);
  ASSERT_EQ(copy->forward.Count(), 2u);
  ASSERT_EQ(copy->backward.Count(), 1u);
  EXPECT_FLOAT_EQ(copy->forward[1].speed, 4.0f) << "the clone's natural speed";
  EXPECT_EQ(copy->forward[1].node->id, run->id);
  // The chosen cycles must be pointed at the copy's own list entries; pointers into the source
  // would dangle once the source is gone.
  EXPECT_TRUE(motion.CopyStateTo(nullptr, copy));
  EXPECT_EQ(copy->primary, copy->forward[1].node);
  EXPECT_EQ(copy->secondary, copy->forward[0].node);
  EXPECT_FLOAT_EQ(copy->primaryWeight, motion.primaryWeight);
  EXPECT_FLOAT_EQ(copy->speed, 2.75f);
  EXPECT_FLOAT_EQ(copy->primary->time, run->time);
  delete made;

  Array<Name> mask{kMEMTAG_Container};
  mask.PushBack(Name::Intern("head"));
  // The back-step is not playing at 2.75, yet it still blocks the clone.
  motion.backward[0].node->SetJointMask(mask);
  EXPECT_EQ(motion.Clone(nullptr), nullptr) << "a masked cycle cannot be cloned, so neither can the node";
}

TEST_F(MotionNode, ACompositeIteratorWalksEachChildsAnimationsInOrder) {
  BlendNode_Control* a = Cycle(1.0f);
  BlendNode_Control* b = Cycle(2.0f);
  BlendNode_Overlap overlap;
  overlap.AddChild(a);
  overlap.AddChild(new BlendNode_Overlap());  // yields nothing
  overlap.AddChild(b);
  BlendNode::NodeIterator* iterator = overlap.CreateIterator();
  RsRef<AnimResource> seen;
  ASSERT_NE(iterator->Next(&seen), nullptr);
  EXPECT_EQ(seen, a->animation);
  // Passing nullptr moves the iterator on without copying the reference out.
  const RsRef<AnimResource>* next = iterator->Next(nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(*next, b->animation) << "past the child that yields nothing";
  EXPECT_EQ(iterator->Next(&seen), nullptr);
  EXPECT_EQ(seen, a->animation) << "the end leaves `out` alone";
  delete iterator;
}

}  // namespace
