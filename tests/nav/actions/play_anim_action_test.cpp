/*
 * Plays clips through PlayAnimAction and checks how the action, its blend node and the action
 * queue end one another. An action is queued on its owner, the next tick starts it, and the node
 * appears on the stack of the entity that plays, which can be another entity than the owner. The
 * end then comes from the loop count, a time limit, an abort or a deletion. Because a node fades
 * out after its action has ended, several tests read the node's listener pointers, which must be
 * null by then.
 */
#include "nav/actions/play_anim_action.h"

#include <gtest/gtest.h>

#include "anim/anim_enums.h"
#include "object/reflection/rtti_type.h"
#include "tests/nav/actions/action_test_world.h"

namespace {

using navtest::ActionWorldTest;

class PlayAnim : public ActionWorldTest {
protected:
  // Queues without ticking. The node does not exist before the next tick, so a caller can still
  // set fields such as timeLimit on the returned action.
  static PlayAnimAction* Play(Entity* entity, RsRef<AnimResource> anim, s32 loops) {
    auto* action = new PlayAnimAction(anim, loops, kAP_AIAnim);
    Queue(entity)->QueueAction(action);
    return action;
  }
};

TEST_F(PlayAnim, TheDefaultsAreThoseEveryCallerStartsFrom) {
  PlayAnimAction byName;
  EXPECT_TRUE(byName.IsFinished());
  EXPECT_FALSE(byName.animation.IsValid());
  EXPECT_TRUE(byName.jointSet.IsEmpty());
  PlayAnimAction once(clip, Name::Intern("spine"), kAP_Gesture, nullptr);
  PlayAnimAction looped(clip, 4, kAP_AIAnim);
  // However it is built, an action starts with the same timing and root motion values. The
  // constructors differ in the rest: the one without a loop count gives 1, the one without a joint
  // set gives "Root".
  for (const PlayAnimAction* a : {&byName, &once, &looped}) {
    EXPECT_EQ(a->timeLimit, -1.0f);
    EXPECT_EQ(a->rate, 1.0f);
    EXPECT_EQ(a->blendInTime, 0.1f);
    EXPECT_EQ(a->blendOutTime, 0.1f);
    EXPECT_EQ(a->startPhase, 0.0f);
    EXPECT_EQ(a->rootMotionFlags, 3u);
    EXPECT_EQ(a->rootTranslationScale.x, 1.0f);
    EXPECT_FALSE(a->holdAtEnd);
  }
  EXPECT_EQ(once.loopCount, 1);
  EXPECT_STREQ(once.jointSet.Text(), "spine");
  EXPECT_EQ(looped.loopCount, 4);
  EXPECT_STREQ(looped.jointSet.Text(), "Root");

  RTTIType* type = RTTIType::FindByName(Name::Intern("PlayAnimAction"));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Parent, Action::GetStaticType());
  Entity* e = Character();
  auto* made = static_cast<PlayAnimAction*>(type->CreateObject());
  Queue(e)->QueueAction(made);
  EXPECT_EQ(StepsUntilIdle(e, 1), 1) << "made by type name it ends at its first update";
  EXPECT_EQ(Stack(e)->GetLayer(kAP_AIAnim), nullptr);
}

TEST_F(PlayAnim, ALoopCountOfNPlaysTheClipNTimesAndMinusOneNeverEnds) {
  // Adding 0.5 rounds to the nearest step: a quotient of 14.99 becomes 15, not 14.
  const int stepsPerPlay = int(clipLength / navtest::kStep + 0.5f);
  struct Case {
    s32 loops;
    u8 looping;
    int plays;  // 0: never ends
  } cases[] = {{1, 0, 1}, {2, 1, 2}, {3, 1, 3}, {-1, 1, 0}};
  for (const Case& c : cases) {
    Entity* e = Character();
    Play(e, clip, c.loops);
    Tick();
    BlendNode_Control* node = FirstNode(e, kAP_AIAnim);
    ASSERT_NE(node, nullptr) << c.loops;
    EXPECT_EQ(node->looping, c.looping) << c.loops;
    EXPECT_EQ(node->loopInWindow, 0) << c.loops;
    // The limit is six plays, twice the longest finite case; -1 means the queue was still busy at
    // the limit. The tick above already played one step, hence the + 1 in the comparison below.
    const int steps = StepsUntilIdle(e, 6 * stepsPerPlay);
    if (c.plays == 0) {
      EXPECT_EQ(steps, -1) << "-1 plays until something else ends it";
      EXPECT_NE(node->loopListener, nullptr);
    } else {
      EXPECT_NEAR(steps + 1, c.plays * stepsPerPlay, 2) << c.loops;
    }
    e->QueueDelete();
    Tick();
  }
}

TEST_F(PlayAnim, LoopingAClipWithALoopWindowLoopsInTheWindow) {
  Entity* e = Character();
  Play(e, windowed, 2);
  Tick();
  BlendNode_Control* node = FirstNode(e, kAP_AIAnim);
  ASSERT_NE(node, nullptr);
  // The window loop takes the place of the plain loop: with a count of 2 the unwindowed clip sets
  // looping, this one sets loopInWindow instead.
  EXPECT_EQ(node->looping, 0);
  EXPECT_EQ(node->loopInWindow, 1);
  EXPECT_NE(StepsUntilIdle(e, 90), -1);
}

TEST_F(PlayAnim, AbortStopsTheNodeOnTheTargetsStackOnceAndDetaches) {
  Entity* owner = Character();
  Entity* target = Character();
  auto* action = new PlayAnimAction(clip, Name(), kAP_AIAnim, target);
  action->blendOutTime = 0.25f;
  // This constructor gives a loop count of 1. With -1 the clip cannot run out, so the abort is
  // what ends the action.
  action->loopCount = -1;
  KW::State* state = Queue(owner);
  state->QueueAction(action);
  Tick();
  EXPECT_EQ(FirstNode(owner, kAP_AIAnim), nullptr);
  BlendNode_Control* node = FirstNode(target, kAP_AIAnim);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->deleteListener, static_cast<BlendNode::DeleteListener*>(action));

  state->GetMachine()->GetRootAction().ClearQueue();
  const BlendEntry& entry = Stack(target)->GetLayer(kAP_AIAnim)->entries[0];
  EXPECT_EQ(entry.fadingOut, 1);
  EXPECT_FLOAT_EQ(entry.fadeRate, -1.0f / 0.25f);
  EXPECT_EQ(node->deleteListener, nullptr);
  EXPECT_EQ(node->completeListener, nullptr);
  EXPECT_EQ(node->loopListener, nullptr);
  EXPECT_EQ(action->GetNode(), nullptr);
  EXPECT_TRUE(action->IsFinished());
  EXPECT_EQ(action->loopCount, 0);

  // A second abort touches no stack.
  Stack(target)->GetLayer(kAP_AIAnim)->entries[0].fadeRate = -1.0f;
  // The first abort set the rate to -1 / 0.25 = -4, and the line above overwrote it with -1 as a
  // mark. A stop that reached the stack again would disturb the mark.
  action->Stop();
  EXPECT_FLOAT_EQ(Stack(target)->GetLayer(kAP_AIAnim)->entries[0].fadeRate, -1.0f);
  Tick(20);
}

TEST_F(PlayAnim, StartingOnATargetThatHasGoneFallsBackToTheOwner) {
  Entity* owner = Character();
  Entity* target = Character();
  auto* action = new PlayAnimAction(clip, Name(), kAP_AIAnim, target);
  target->QueueDelete();
  Tick();
  Queue(owner)->QueueAction(action);
  Tick();
  EXPECT_NE(FirstNode(owner, kAP_AIAnim), nullptr);
}

TEST_F(PlayAnim, NothingToPlayOrNothingToPlayItOn) {
  // A null animation runs until it is aborted.
  Entity* e = Character();
  Queue(e)->QueueAction(new PlayAnimAction(RsRef<AnimResource>(), 1, kAP_AIAnim));
  EXPECT_EQ(StepsUntilIdle(e, 30), -1);
  Queue(e)->GetMachine()->GetRootAction().ClearQueue();
  EXPECT_EQ(StepsUntilIdle(e, 1), 1);

  // An entity without a skeleton plays nothing and reports done at the
  // update that follows its start.
  Entity* bare = Character(false);
  Queue(bare)->QueueAction(new PlayAnimAction(clip, 1, kAP_AIAnim));
  EXPECT_EQ(StepsUntilIdle(bare, 3), 1);
}

TEST_F(PlayAnim, ATimeLimitEndsTheActionAndStopsItsNode) {
  Entity* e = Character();
  PlayAnimAction* action = Play(e, clip, -1);
  // Set before the first tick starts the action. The clip loops without end, so the limit has to
  // end it: at thirty steps a second 0.2 is six steps, one of them spent by the Tick below.
  action->timeLimit = 0.2f;
  Tick();
  BlendNode_Control* node = FirstNode(e, kAP_AIAnim);
  ASSERT_NE(node, nullptr);
  const int steps = StepsUntilIdle(e, 30);
  EXPECT_NEAR(steps, 5, 1);
  // The node fades out without a listener; ASan would catch a late call.
  EXPECT_EQ(node->loopListener, nullptr);
  EXPECT_EQ(node->deleteListener, nullptr);
  Tick(30);
  EXPECT_EQ(NodeCount(e, kAP_AIAnim), 0u);
}

TEST_F(PlayAnim, DestroyingTheActionWhileItsNodePlaysLeavesNoListenerBehind) {
  Entity* e = Character();
  Play(e, clip, -1);
  Tick();
  BlendNode_Control* node = FirstNode(e, kAP_AIAnim);
  ASSERT_NE(node, nullptr);
  // Just the queue component goes, and the action with it; the entity and its node live on, and
  // the ticks at the end run the node without its action.
  e->DestroyComponent(e->GetComponent<CoActionQueue>());
  FlushDestroyedComponents();
  EXPECT_EQ(node->loopListener, nullptr);
  EXPECT_EQ(node->deleteListener, nullptr);
  Tick(40);
}

TEST_F(PlayAnim, DeletingThePlayingEntityEndsTheActionOfAnotherOwner) {
  Entity* owner = Character();
  Entity* target = Character();
  auto* action = new PlayAnimAction(clip, Name(), kAP_AIAnim, target);
  action->loopCount = -1;
  Queue(owner)->QueueAction(action);
  Tick();
  ASSERT_NE(FirstNode(target, kAP_AIAnim), nullptr);
  target->QueueDelete();
  // The deletion is queued, not carried out on the spot, so the owner becomes idle at the second
  // step rather than at once.
  EXPECT_EQ(StepsUntilIdle(owner, 3), 2) << "the node's deletion told the action";
}

}  // namespace
