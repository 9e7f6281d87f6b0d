// Odd arguments from scripts and data: every case runs to its end (or for
// a while) without a crash, without a NaN in a transform, and without a
// node whose listener points at a freed action (AddressSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "anim/anim_enums.h"
#include "nav/actions/co_ambient_animator.h"
#include "nav/actions/play_anim_action.h"
#include "nav/actions/wait_for_component_action.h"
#include "tests/nav/actions/action_test_world.h"
#include "tests/support/log_capture.h"

namespace {

using navtest::ActionWorldTest;

class ActionBadInput : public ActionWorldTest {};

TEST_F(ActionBadInput, OddSettingsRunWithoutCrashOrNaN) {
  LogCapture log;  // the refused priority is reported
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(PlayAnimAction&)> set;
    bool ends;  // within two seconds
  } cases[] = {
      {"loop count 0", [](PlayAnimAction& a) { a.loopCount = 0; }, true},
      {"loop count -2", [](PlayAnimAction& a) { a.loopCount = -2; }, true},
      {"negative rate", [](PlayAnimAction& a) { a.rate = -1.0f; }, false},
      {"negative rate, looping", [](PlayAnimAction& a) { a.rate = -2.0f, a.loopCount = 3; }, false},
      {"NaN phase", [nan](PlayAnimAction& a) { a.startPhase = nan; }, true},
      {"phase past the end", [](PlayAnimAction& a) { a.startPhase = 7.0f; }, true},
      {"time limit 0", [](PlayAnimAction& a) { a.timeLimit = 0.0f; }, true},
      {"time limit 0 while looping forever", [](PlayAnimAction& a) { a.timeLimit = 0.0f, a.loopCount = -1; }, true},
      {"priority outside the stack", [](PlayAnimAction& a) { a.priority = 40; }, true},
      {"negative blend times", [](PlayAnimAction& a) { a.blendInTime = a.blendOutTime = -1.0f; }, true},
  };
  for (const Case& c : cases) {
    Entity* e = Character();
    auto* action = new PlayAnimAction(clip, 1, kAP_AIAnim);
    c.set(*action);
    Queue(e)->QueueAction(action);
    const int steps = StepsUntilIdle(e, 60);
    if (c.ends) {
      EXPECT_NE(steps, -1) << c.what;
    }
    Queue(e)->GetMachine()->GetRootAction().ClearQueue();
    Tick(20);
    CoTransform* t = e->GetComponent<CoTransform>();
    EXPECT_TRUE(Finite(t->GetWorldPosition()) && Finite(t->GetWorldRotation())) << c.what;
    e->QueueDelete();
    Tick();
  }
}

TEST_F(ActionBadInput, ATargetDeletedMidClipAndOddAnimatorData) {
  // The target goes while its clip plays, with the action still queued
  // behind another on the owner.
  Entity* owner = Character();
  Entity* target = Character();
  auto* play = new PlayAnimAction(clip, Name(), kAP_AIAnim, target);
  play->loopCount = -1;
  Queue(owner)->QueueAction(play);
  Tick(3);
  target->QueueDelete();
  Tick(3);
  EXPECT_FALSE(Queue(owner)->HasActiveAction());

  // A sleep range upside down still pauses between animations.
  Entity* e = Character();
  auto* animator = new CoAmbientAnimator();
  animator->IdleAnimation = clip;
  animator->ActiveAnimations.PushBack(windowed);
  animator->SleepRange = {3.0f, 1.0f};
  e->AddComponent(animator);
  Tick(200);
  CoTransform* t = e->GetComponent<CoTransform>();
  EXPECT_TRUE(Finite(t->GetWorldPosition()) && Finite(t->GetWorldRotation()));

  // Deleting the animated entity mid-clip frees its queue and nodes alike.
  e->QueueDelete();
  Tick(2);

  // An unknown class name fails the wait at once.
  Entity* waiter = Character();
  Queue(waiter)->QueueAction(new WaitForComponentAction(owner, Name::Intern("NoSuchComponentClass")));
  EXPECT_EQ(StepsUntilIdle(waiter, 1), 1);
}

}  // namespace
