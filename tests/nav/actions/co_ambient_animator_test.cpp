/*
 * Steps CoAmbientAnimator in a headless world and checks its two outputs: the idle clip on the
 * kAP_Breathe layer of the blend stack, and the actions queued below the root of its state
 * machine. With interruption allowed, the idle loops as a blend node while active clips and sleeps
 * pass through the queue. Without it, idle and active clips are both queued as actions. Animate
 * attaches a configured animator, and Tick moves the world on by thirtieths of a second.
 */
#include "nav/actions/co_ambient_animator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "anim/anim_enums.h"
#include "core/random/random.h"
#include "nav/actions/co_action_queue.h"
#include "nav/actions/play_anim_action.h"
#include "object/reflection/attribute.h"
#include "object/simulation/sleep_action.h"
#include "tests/nav/actions/action_test_world.h"
#include "tests/support/log_capture.h"

namespace {

using navtest::ActionWorldTest;

class AmbientAnimator : public ActionWorldTest {
protected:
  void SetUp() override {
    // Must run first: AddClip uses the source and clip length that the base class prepares.
    ActionWorldTest::SetUp();
    idle = AddClip({});
    // The clips share one recipe but are separate resources, so a test can tell which one was
    // picked by comparing references.
    for (int i = 0; i < 3; ++i) actives.push_back(AddClip({}));
  }
  CoAmbientAnimator* Animate(Entity* e, u32 activeCount, bool interruptible = true, Range<f32> sleep = {1, 2}) {
    auto* animator = new CoAmbientAnimator();
    animator->IdleAnimation = idle;
    for (u32 i = 0; i < activeCount; ++i) animator->ActiveAnimations.PushBack(actives[i]);
    animator->AllowIdleInterruption = interruptible;
    animator->SleepRange = sleep;
    // Attaching can start the idle at once, so the clips, the sleep range and the interruption
    // flag have to be set before this call.
    e->AddComponent(animator);
    return animator;
  }
  static Action& Root(CoAmbientAnimator* a) { return a->GetStateMachine()->GetRootAction(); }

  RsRef<AnimResource> idle;
  std::vector<RsRef<AnimResource>> actives;
};

// Compares the defaults of a fresh component and the reflected descriptions word for word, so a
// change to either text or default has to be made here too.
TEST_F(AmbientAnimator, TheAttributesCarryTheirDefaultsAndDescriptions) {
  CoAmbientAnimator animator;
  EXPECT_FALSE(animator.IdleAnimation.IsValid());
  EXPECT_TRUE(animator.ActiveAnimations.IsEmpty());
  EXPECT_EQ(animator.SleepRange.min, 1.0f);
  EXPECT_EQ(animator.SleepRange.max, 2.0f);
  EXPECT_TRUE(animator.AllowIdleInterruption);
  EXPECT_TRUE(animator.IsEnabled());
  struct Row {
    const char* name;
    const char* description;
  } rows[] = {
      {"IdleAnimation", "Idle anim for the entity to play"},
      {"ActiveAnimations", "Active anims for the entity to randomly play"},
      {"SleepRange", "Min and Max times to sleep before playing an Active Animation"},
      {"AllowIdleInterruption", "Allow active anims to interrupt the idle at any point."},
  };
  for (const Row& row : rows) {
    const Attribute* found = nullptr;
    for (const Attribute* a : *CoAmbientAnimator::GetAttributes())
      if (std::strcmp(a->Name.Text(), row.name) == 0) found = a;
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_STREQ(found->Description, row.description);
  }
}

TEST_F(AmbientAnimator, AttachingLoopsTheIdleAtBreatheWhenItMayBeInterrupted) {
  Entity* e = Character();
  CoAmbientAnimator* animator = Animate(e, 0);
  KW::State* state = animator->GetStateMachine()->GetCurrentState();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetType(), CoAmbientAnimator::Idle::GetStaticType());
  BlendNode_Control* node = FirstNode(e, kAP_Breathe);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->animation, idle);
  EXPECT_EQ(node->looping, 1);
  EXPECT_STREQ(node->jointSetName.Text(), "Root");
  EXPECT_EQ(node->rootMotionFlags, 3u);
  EXPECT_EQ(node->skipFirstAdvance, 0);
  // This blend-out time sets the fade rate expected when the animator is disabled: -1 / 0.1, or
  // -10 per second.
  EXPECT_EQ(Stack(e)->GetLayer(kAP_Breathe)->entries[0].blendOutTime, 0.1f);

  // No active animations: nothing is ever queued.
  Tick(60);
  EXPECT_TRUE(Root(animator).IsQueueEmpty());
  EXPECT_EQ(NodeCount(e, kAP_AIAnim), 0u);

  Entity* still = Character();
  CoAmbientAnimator* quiet = Animate(still, 0, false);
  EXPECT_EQ(FirstNode(still, kAP_Breathe), nullptr);
  Tick(30);
  EXPECT_TRUE(Root(quiet).IsQueueEmpty()) << "no idle either without active animations";
}

TEST_F(AmbientAnimator, AQuietTickPicksFromTheWorldsGeneratorThenSleeps) {
  Entity* e = Character();
  // A copy of the generator, taken before the animator draws from it, so the test can replay the
  // same numbers without disturbing the world.
  Random expected = world->GetRandom();
  CoAmbientAnimator* animator = Animate(e, 3, true, {0.5f, 1.5f});
  Tick();
  // The draws must be replayed in the animator's order, first the clip and then the sleep;
  // swapping them would give different values for both.
  const u32 pick = expected.Next() % 3;
  const f32 sleep = expected.NextInRange(0.5f, 1.5f);
  Action* first = Root(animator).GetFirstChild();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->GetType(), PlayAnimAction::GetStaticType());
  EXPECT_EQ(static_cast<PlayAnimAction*>(first)->animation, actives[pick]);
  EXPECT_EQ(static_cast<PlayAnimAction*>(first)->priority, kAP_AIAnim);
  Action* second = first->GetNext();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->GetType(), SleepAction::GetStaticType());
  // The sleep waits behind the clip, so after one tick its full time is still left and can be
  // compared with the drawn value.
  EXPECT_FLOAT_EQ(static_cast<SleepAction*>(second)->GetTimeLeft(), sleep);
  EXPECT_EQ(FirstNode(e, kAP_AIAnim)->animation, actives[pick]);
}

TEST_F(AmbientAnimator, ASleepRangeReachingBelowZeroNeverQueuesAnEndlessSleep) {
  // Covers a range wholly below zero, one that crosses zero, and one that is upside down with a
  // negative end.
  const Range<f32> ranges[] = {{-2.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, -3.0f}};
  for (const Range<f32>& range : ranges) {
    Entity* e = Character();
    CoAmbientAnimator* animator = Animate(e, 1, true, range);
    Tick();
    const SleepAction* sleep = nullptr;
    // Walks the root's queued children to find the sleep. One tick is enough to queue it, and it
    // has not begun to run down behind the clip.
    for (Action* a = Root(animator).GetFirstChild(); a != nullptr; a = a->GetNext())
      if (a->GetType() == SleepAction::GetStaticType()) sleep = static_cast<SleepAction*>(a);
    ASSERT_NE(sleep, nullptr);
    EXPECT_GE(sleep->GetTimeLeft(), 0.0f) << range.min << " to " << range.max;
  }
}

TEST_F(AmbientAnimator, AFixedSleepRangeSpacesOneAnimationEvenly) {
  Entity* e = Character();
  Animate(e, 1, true, {2.0f, 2.0f});
  // Record the steps at which an active node appears after the sleep
  // (by presence, not by address: a new node may take the freed one's).
  std::vector<int> starts;
  bool showing = false;
  for (int i = 0; i < 250; ++i) {
    Tick();
    const BlendLayer* layer = Stack(e)->GetLayer(kAP_AIAnim);
    const BlendNode_Control* shown = nullptr;
    if (layer != nullptr)
      for (const BlendEntry& entry : layer->entries)
        if (entry.node != nullptr && !entry.fadingOut) shown = static_cast<BlendNode_Control*>(entry.node);
    // Counts a start only on the step from hidden to shown, so a clip that stays up for many ticks
    // is recorded once. Nodes already fading out count as hidden.
    if (shown != nullptr && !showing) {
      EXPECT_EQ(shown->animation, actives[0]);
      starts.push_back(i);
    }
    showing = shown != nullptr;
  }
  ASSERT_GE(starts.size(), 3u);
  const int period = starts[1] - starts[0];
  // The clip lasts 15 / 30 = 0.5 seconds and the sleep 2, so a round takes 2.5 * 30 = 75 steps,
  // give or take two for the hand-over. The 250 ticks leave room for the three starts needed to
  // compare two periods.
  EXPECT_NEAR(period, int((clipLength + 2.0f) * 30.0f + 0.5f), 2);
  // Equal ends of the range leave no randomness in the sleep, so the second period must match the
  // first exactly.
  EXPECT_EQ(starts[2] - starts[1], period);
}

TEST_F(AmbientAnimator, WithoutInterruptionIdleAndActiveTakeTurnsAsActions) {
  Entity* e = Character();
  CoAmbientAnimator* animator = Animate(e, 2, false);
  // With interruption off, attaching puts no looping idle on the breathe layer; the idle appears
  // as the second queued action instead. Its loop count of 1 lets it end so the queue can move on.
  EXPECT_EQ(NodeCount(e, kAP_Breathe), 0u);
  Tick();
  Action* first = Root(animator).GetFirstChild();
  ASSERT_NE(first, nullptr);
  Action* second = first->GetNext();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->GetType(), PlayAnimAction::GetStaticType());
  EXPECT_EQ(static_cast<PlayAnimAction*>(second)->animation, idle);
  EXPECT_EQ(static_cast<PlayAnimAction*>(second)->loopCount, 1);
}

TEST_F(AmbientAnimator, EnablingAddsAnIdleAndDisablingClearsTheQueueAndFadesLayerOne) {
  Entity* e = Character();
  CoAmbientAnimator* animator = Animate(e, 2);
  Tick();
  ASSERT_FALSE(Root(animator).IsQueueEmpty());
  animator->SetEnabled(true);
  // One idle came from attaching and one from the extra enable.
  EXPECT_EQ(NodeCount(e, kAP_Breathe), 2u) << "a second idle, as an enable always starts one";

  animator->SetEnabled(false);
  EXPECT_EQ(Root(animator).GetActiveChild(), nullptr);
  // NodeCount leaves out entries that are fading, so zero here doesn't mean they are gone; the
  // loop below still reads their fade rates.
  EXPECT_EQ(NodeCount(e, kAP_Breathe), 0u) << "both fading out";
  for (const BlendEntry& entry : Stack(e)->GetLayer(kAP_Breathe)->entries)
    EXPECT_FLOAT_EQ(entry.fadeRate, -1.0f / 0.1f);
  // Two seconds is far longer than the 0.1 second fade, so the old idles are finished and the
  // count of 1 after enabling again is the new idle alone.
  Tick(60);
  EXPECT_TRUE(Root(animator).IsQueueEmpty()) << "disabled: nothing new is queued";

  animator->SetEnabled(true);
  EXPECT_EQ(NodeCount(e, kAP_Breathe), 1u);
  Tick();
  EXPECT_FALSE(Root(animator).IsQueueEmpty());

  // A stack of one layer keeps its nodes; the queue is still cleared.
  Stack(e)->SetLayerCount(1);
  animator->SetEnabled(false);
  EXPECT_EQ(Root(animator).GetActiveChild(), nullptr);
}

TEST_F(AmbientAnimator, AnInvalidIdleStartsNothingAndIsReportedOnce) {
  LogCapture log;
  // Attaching and enabling on two entities give four chances to start an idle without a valid
  // clip, yet the log may hold no more than one message.
  for (int i = 0; i < 2; ++i) {
    Entity* e = Character();
    auto* animator = new CoAmbientAnimator();
    e->AddComponent(animator);
    animator->SetEnabled(true);
    EXPECT_EQ(NodeCount(e, kAP_Breathe), 0u);
  }
  EXPECT_LE(log.CountContaining("IdleAnimation"), 1);
  // Without a skeleton nothing starts or stops.
  Entity* bare = Character(false);
  // The calls that follow have no blend stack to work on; the check is that attaching, ticking and
  // switching get through without one.
  CoAmbientAnimator* animator = Animate(bare, 1);
  Tick(3);
  animator->SetEnabled(false);
  animator->SetEnabled(true);
}

TEST_F(AmbientAnimator, TheActionQueueReachesItsStateAndReusesARegisteredOne) {
  Entity* e = Character();
  auto* fresh = new CoActionQueue();
  e->AddComponent(fresh);
  ASSERT_NE(fresh->GetStateMachine(), nullptr);
  EXPECT_EQ(fresh->GetStateMachine()->GetCurrentState()->GetType(), CoActionQueue::Default::GetStaticType());

  auto* queue = new CoActionQueue();
  auto* existing = new CoActionQueue::Default();
  // The state is added before the component is attached. Attaching must then adopt it: there is
  // still one state, and the current one is this same object and not a newly made Default as in
  // the first half.
  queue->AddState(existing);
  Entity* other = Character();
  other->AddComponent(queue);
  EXPECT_EQ(queue->GetStateMachine()->GetStates().Count(), 1u);
  EXPECT_EQ(queue->GetStateMachine()->GetCurrentState(), existing);
}

}  // namespace
