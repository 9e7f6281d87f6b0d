/*
 * Drives the turning, aligning and waiting actions step by step on characters placed by hand. Run
 * queues an action and returns the status of its first tick, so failures and instant successes
 * show at once; longer actions are ticked further or run until the queue is idle. Without a
 * locomotion TurnToAction writes the heading itself, while with one it files a request and waits,
 * so the test has to turn the body. Meanwhile a global hook records the type names of sent
 * messages in the running test's list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "anim/anim_enums.h"
#include "core/math/scalar.h"
#include "game/player/locomotion/co_locomotion_simple.h"
#include "nav/actions/align_action.h"
#include "nav/actions/orient_with_action.h"
#include "nav/actions/play_anim_action.h"
#include "nav/actions/turn_to_action.h"
#include "nav/actions/wait_for_component_action.h"
#include "nav/nav_messages.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/simulation/sleep_action.h"
#include "tests/nav/actions/action_test_world.h"

namespace {

using navtest::ActionWorldTest;

// The message hook is a plain function without a context argument, so it finds the running test's
// list through this global. It is null outside a test, and the hook then records nothing.
std::vector<std::string>* g_sent = nullptr;

void RecordSentMessage(Message* message, RTTIObject*) {
  if (g_sent != nullptr) g_sent->push_back(message->GetType()->Name.Text());
}

class Turning : public ActionWorldTest {
protected:
  // g_sent is set before the hook, so the first recorded message already has a list to go to.
  // GetStaticType is called for its effect, as its result is dropped.
  void SetUp() override {
    ActionWorldTest::SetUp();
    CoLocomotionSimple::GetStaticType();
    g_sent = &sent;
    SetMessageHook(&RecordSentMessage);
  }
  // Undone in the reverse order of SetUp: the hook goes first, so messages sent while the world is
  // torn down no longer reach the list.
  void TearDown() override {
    SetMessageHook(nullptr);
    g_sent = nullptr;
    ActionWorldTest::TearDown();
  }
  Entity* Walker(bool locomotion, const vec3& at = vec3(), f32 yawDegrees = 0) {
    Entity* e = Character();
    if (locomotion) e->AddComponentOfType(CoLocomotionSimple::GetStaticType());
    CoTransform* t = e->GetComponent<CoTransform>();
    t->SetWorldPosition(at);
    t->SetWorldRotation(quat::FromEulerDegrees(Euler(0, yawDegrees, 0)));
    return e;
  }
  // The heading is the transform's z axis. A yaw of a gives (sin a, 0, cos a), so 0 looks along +z
  // and 90 along +x; the expectations below are written in these terms.
  static vec3 Forward(Entity* e) { return e->GetComponent<CoTransform>()->GetZAxis(); }
  // Ticks the root action of this one entity, not the world. The returned status speaks for the
  // new action as long as the queue was empty before.
  static s32 Run(Entity* e, Action* action) {
    Queue(e)->QueueAction(action);
    return Queue(e)->GetMachine()->GetRootAction().Tick(navtest::kStep);
  }

  std::vector<std::string> sent;
};

TEST_F(Turning, TurnToSetsTheHeadingAtOnceWithoutLocomotion) {
  // The heading comes from x and z alone: (1, 5, 1) gives 45, the same as (1, 0, 1) would, and the
  // forward axis stays level. (0, 0, -1) is the half turn, where sin is 0 and cos is -1.
  struct Case {
    vec3 direction;
    f32 expectedYaw;
  } cases[] = {{{1, 0, 0}, 90}, {{-1, 0, 0}, -90}, {{0, 0, -1}, 180}, {{1, 5, 1}, 45}, {{0, 0, 1}, 0}};
  for (const Case& c : cases) {
    Entity* e = Walker(false);
    EXPECT_EQ(Run(e, new TurnToAction(quat::Identity(), c.direction)), Action::kSTATUS_Succeeded);
    const vec3 f = Forward(e);
    const f32 r = c.expectedYaw * Math::kDegToRad;
    EXPECT_NEAR(f.x, std::sin(r), 1e-5f) << c.expectedYaw;
    EXPECT_NEAR(f.z, std::cos(r), 1e-5f) << c.expectedYaw;
    EXPECT_NEAR(f.y, 0.0f, 1e-5f);
  }
  // Five cases with one turn each give at least five messages; more are allowed.
  EXPECT_GE(std::count(sent.begin(), sent.end(), "UpdateFormationMessage"), 5) << "each stop tells the formation";
}

TEST_F(Turning, TurnToAsksLocomotionUntilTheOwnerFacesWithinADegree) {
  Entity* e = Walker(true);
  auto* locomotion = e->GetComponent<CoLocomotion>();
  ASSERT_NE(locomotion, nullptr);
  auto* turn = new TurnToAction(quat::Identity(), vec3(1, 0, 0));
  EXPECT_EQ(Run(e, turn), Action::kSTATUS_Running);
  ASSERT_EQ(locomotion->GetRequestCount(), 1u);
  const LocomotionRequest* request = locomotion->GetRequest(0);
  EXPECT_EQ(request->active, 1);
  EXPECT_EQ(request->kind, kLOCOREQ_Direction);
  EXPECT_EQ(request->channels, kLOCO_Facing);
  EXPECT_EQ(request->priority, 7);
  EXPECT_NEAR(request->vector.x, 1.0f, 1e-6f);
  // The locomotion turns the body; within 1° the action succeeds.
  e->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 89.5f, 0)));
  EXPECT_EQ(Queue(e)->GetMachine()->GetRootAction().Tick(navtest::kStep), Action::kSTATUS_Succeeded);
  // Freeing clears the active flag; the slot itself can still be read at index 0.
  EXPECT_EQ(locomotion->GetRequest(0)->active, 0) << "the request is freed when it stops";

  // Already facing: success without any request.
  Entity* facingAlready = Walker(true, vec3(), 30);
  // The direction is taken in the frame of the quaternion: +z turned by 30° is the heading the
  // walker already has, so no angle is left to turn.
  EXPECT_EQ(Run(facingAlready, new TurnToAction(quat::FromEulerDegrees(Euler(0, 30, 0)), vec3(0, 0, 1))),
            Action::kSTATUS_Succeeded);
  EXPECT_EQ(facingAlready->GetComponent<CoLocomotion>()->GetRequestCount(), 0u);

  // Standing on the point it aims at keeps the heading it has.
  Entity* onPoint = Walker(false, vec3(2, 0, 2), 40);
  auto* toOwnPoint = new TurnToAction();
  // The point equals the walker's own position, so the direction to it has no length and gives no
  // heading; the yaw of 40 has to survive.
  toOwnPoint->SetPoint(vec3(2, 0, 2));
  EXPECT_EQ(Run(onPoint, toOwnPoint), Action::kSTATUS_Succeeded);
  EXPECT_NEAR(Forward(onPoint).x, std::sin(40 * Math::kDegToRad), 1e-5f);
}

TEST_F(Turning, TurnToFacesAnEntityOrAPoint) {
  Entity* player = Walker(false, vec3(0, 3, -4));
  Entity* e = Walker(false, vec3(0, 0, 0), 90);
  auto* toPlayer = new TurnToAction();
  toPlayer->SetTarget(player, vec3());
  EXPECT_EQ(Run(e, toPlayer), Action::kSTATUS_Succeeded);
  // The player stands at (0, 3, -4), 5 units away. A forward axis tilted up at it would have a z
  // of -4 / 5 = -0.8, so -1 shows that the height is left out.
  EXPECT_NEAR(Forward(e).z, -1.0f, 1e-5f);

  auto* toPoint = new TurnToAction();
  toPoint->SetPoint(vec3(-2, 0, 0));
  EXPECT_EQ(Run(e, toPoint), Action::kSTATUS_Succeeded);
  EXPECT_NEAR(Forward(e).x, -1.0f, 1e-5f);
}

TEST_F(Turning, OrientWithTurnsPastTheThresholdAndNeverEnds) {
  Entity* leader = Walker(false, vec3(), 90);
  Entity* e = Walker(false, vec3(), 80);
  auto* orient = new OrientWithAction(leader);
  EXPECT_EQ(Run(e, orient), Action::kSTATUS_Running);
  EXPECT_NEAR(Forward(e).x, std::sin(80 * Math::kDegToRad), 1e-5f) << "10° is within the threshold";
  // The difference grows from 10° to 100°, past the threshold, so the walker turns to the leader's
  // new heading while the action goes on running.
  leader->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 180, 0)));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Queue(e)->GetMachine()->GetRootAction().Tick(navtest::kStep), 1);
  EXPECT_NEAR(Forward(e).z, -1.0f, 1e-5f);
  leader->QueueDelete();
  Tick(2);
  EXPECT_FALSE(Queue(e)->HasActiveAction()) << "the target has gone";
}

TEST_F(Turning, WaitForComponentWaitsForTheOtherQueueAndFailsWhenThereIsNone) {
  Entity* other = Walker(false);
  Queue(other)->QueueAction(new SleepAction(0.2f));
  Entity* e = Walker(false);
  Queue(e)->QueueAction(new WaitForComponentAction(other, Name::Intern("CoActionQueue")));
  const int steps = StepsUntilIdle(e, 30);
  // At thirty steps a second the other queue sleeps for 0.2, or six steps. The waiting action is
  // expected to end about one step after that.
  EXPECT_NEAR(steps, 7, 1);

  struct Case {
    const char* what;
    Entity* entity;
    const char* component;
  } cases[] = {{"no entity", nullptr, "CoActionQueue"},
               {"unknown class", other, "CoNoSuchComponent"},
               {"class the entity lacks", other, "CoAmbientAnimator"},
               {"empty name", other, ""}};
  // The cases share one owner: an action that fails in its first tick does not stand in the way of
  // the next one.
  for (const Case& c : cases)
    EXPECT_EQ(Run(e, new WaitForComponentAction(c.entity, Name::Intern(c.component))), Action::kSTATUS_Failed)
        << c.what;
}

TEST_F(Turning, AlignConstructorsAndTheirDefaults) {
  const quat q = quat::FromEulerDegrees(Euler(0, 40, 0));
  AlignAction turn(q);
  AlignAction both(q, vec3(1, 2, 3), 0.5f, nullptr);
  // Mind the argument order: with a position alone the pointer comes before the duration, with a
  // rotation and a position it comes after.
  AlignAction move(vec3(4, 5, 6), nullptr, 1.5f);
  for (const AlignAction* a : {&turn, &both, &move}) {
    EXPECT_EQ(a->animationMode, 7);
    EXPECT_EQ(a->windowStart, 0.0f);
    EXPECT_EQ(a->windowEnd, 1.0f);
    EXPECT_TRUE(a->snapAtEnd);
    EXPECT_EQ(a->exitVelocity.x, 0.0f);
  }
  EXPECT_EQ(turn.duration, 0.2f);
  EXPECT_TRUE(turn.rotate);
  EXPECT_FALSE(turn.movePosition);
  EXPECT_TRUE(both.rotate && both.movePosition);
  EXPECT_EQ(both.duration, 0.5f);
  EXPECT_FALSE(move.rotate);
  EXPECT_TRUE(move.movePosition);
  EXPECT_TRUE(move.EndsRunWhenIdle());
  AlignAction instant(vec3(), nullptr, 0.0f);
  EXPECT_FALSE(instant.EndsRunWhenIdle()) << "blocking only with a duration";
}

TEST_F(Turning, AlignMovesAlongItsWindow) {
  const f32 step = navtest::kStep;
  // The window is given in fractions of the duration, and the share moved is the progress within
  // it, held between 0 and 1. After 22 of 30 steps progress is 0.733; in a window from 0.5 to 1
  // that is 0.233 / 0.5 = 0.467, and 0.467 of 3 is 1.4. After 20 steps a window that closed at 0.5
  // has given the full 3. The window without width is probed at steps 14 and 16, on either side of
  // the jump at 15.
  struct Case {
    const char* what;
    f32 duration;
    f32 windowStart, windowEnd;
    int steps;      // steps run
    f32 expectedX;  // of a move from 0 to 3
  } cases[] = {
      {"duration 0 applies everything at once", 0.0f, 0, 1, 1, 3.0f},
      {"a third of the way", 30 * step, 0, 1, 10, 1.0f},
      {"nothing before a window at the half", 30 * step, 0.5f, 1, 15, 0.0f},
      {"the window's first half", 30 * step, 0.5f, 1, 22, 1.4f},
      {"a window of no width is a step", 30 * step, 0.5f, 0.5f, 16, 3.0f},
      {"before that step nothing moves", 30 * step, 0.5f, 0.5f, 14, 0.0f},
      {"past the window it snaps", 30 * step, 0.0f, 0.5f, 20, 3.0f},
  };
  for (const Case& c : cases) {
    Entity* e = Walker(false);
    auto* align = new AlignAction(quat::FromEulerDegrees(Euler(0, 90, 0)), vec3(3, 0, 0), c.duration, nullptr);
    align->windowStart = c.windowStart;
    align->windowEnd = c.windowEnd;
    Queue(e)->QueueAction(align);
    for (int i = 0; i < c.steps; ++i) Queue(e)->GetMachine()->GetRootAction().Tick(step);
    const vec3 p = e->GetComponent<CoTransform>()->GetWorldPosition();
    EXPECT_NEAR(p.x, c.expectedX, 1e-3f) << c.what;
    // A window without width has a length of 0 to divide by, so the results are also checked for
    // NaN and infinity.
    EXPECT_TRUE(Finite(p) && Finite(e->GetComponent<CoTransform>()->GetWorldRotation())) << c.what;
  }
  Entity* e = Walker(false);
  Queue(e)->QueueAction(new AlignAction(vec3(1, 0, 0), nullptr, 0.0f));
  EXPECT_EQ(StepsUntilIdle(e, 2), 1) << "duration 0 without an animation ends in its first tick";
}

TEST_F(Turning, AlignTurnsByTheSlerpAndRisesIncrementally) {
  Entity* e = Walker(false);
  auto* align = new AlignAction(quat::FromEulerDegrees(Euler(0, 90, 0)), vec3(0, 2, 0), 10 * navtest::kStep, nullptr);
  align->verticalIncremental = true;
  Queue(e)->QueueAction(align);
  for (int i = 0; i < 5; ++i) Queue(e)->GetMachine()->GetRootAction().Tick(navtest::kStep);
  CoTransform* t = e->GetComponent<CoTransform>();
  EXPECT_NEAR(t->GetWorldPosition().y, 1.0f, 1e-4f);
  EXPECT_NEAR(t->GetZAxis().x, std::sin(45 * Math::kDegToRad), 1e-4f);
  // The body is lifted by hand between two steps. Each step adds 2 / 10 = 0.2 to the height it
  // finds, so 10 becomes 10.2; a height computed from the start would have pulled the body back to
  // 1.2.
  t->SetWorldPosition(vec3(0, 10, 0));
  Queue(e)->GetMachine()->GetRootAction().Tick(navtest::kStep);
  EXPECT_NEAR(t->GetWorldPosition().y, 10.2f, 1e-4f) << "a step's share on top of the current height";
}

TEST_F(Turning, AlignTracksATargetOrItsJointAndFailsWithoutThem) {
  Entity* target = Walker(false, vec3(5, 0, 0), 90);
  Tick();
  Entity* e = Walker(false);
  auto* follow = new AlignAction(quat::Identity(), vec3(), 0.0f, nullptr);
  follow->SetTarget(target, Name());
  follow->useAttachOffset = true;
  // The target faces +x, so an offset of 1 along its own z lands at 5 + 1 = 6 on the world's x
  // axis.
  follow->attachOffset = vec3(0, 0, 1);
  EXPECT_EQ(Run(e, follow), Action::kSTATUS_Succeeded);
  EXPECT_NEAR(e->GetComponent<CoTransform>()->GetWorldPosition().x, 6.0f, 1e-4f) << "the offset in its rotation";

  auto* toJoint = new AlignAction(quat::Identity(), vec3(), 0.0f, nullptr);
  toJoint->SetTarget(target, Name::Intern("head"));
  EXPECT_EQ(Run(e, toJoint), Action::kSTATUS_Succeeded);
  EXPECT_GT(e->GetComponent<CoTransform>()->GetWorldPosition().y, 0.5f) << "the head sits above the root";

  struct Case {
    const char* what;
    Entity* target;
    const char* joint;
  } cases[] = {{"no target", nullptr, ""}, {"unknown joint", target, "tail"}, {"no skeleton", Walker(false), "head"}};
  // Walker makes its character with a skeleton, so the skeleton has to be removed for the third
  // case.
  cases[2].target->DestroyComponent(cases[2].target->GetComponent<CoSkeleton>());
  for (const Case& c : cases) {
    // The duration is 0.5, yet failure is expected from the very first tick: a missing target or
    // joint is not waited for.
    auto* align = new AlignAction(quat::Identity(), vec3(), 0.5f, nullptr);
    align->SetTarget(c.target, Name::Intern(c.joint));
    EXPECT_EQ(Run(e, align), Action::kSTATUS_Failed) << c.what;
  }
}

TEST_F(Turning, AnAnimatedAlignmentLastsTheClipAndPlaysItAsAChild) {
  Entity* e = Walker(false);
  auto* align = new AlignAction(vec3(2, 0, 0), nullptr, 5.0f);
  align->SetAnimation(clip);
  // SetAnimation replaces the duration of 5 given to the constructor with the clip's length.
  EXPECT_FLOAT_EQ(align->duration, clipLength);
  align->windowStart = 0.05f;
  align->windowEnd = 0.45f;
  Queue(e)->QueueAction(align);
  Tick();
  Action* child = align->GetFirstChild();
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->GetType(), PlayAnimAction::GetStaticType());
  auto* play = static_cast<PlayAnimAction*>(child);
  EXPECT_EQ(play->priority, 7);
  // The child's blends follow from the window: it blends in over the 0.05 before the window opens
  // and blends out over what the clip has left after 0.45, at most 0.1. A clip of 0.5 would leave
  // 0.05.
  EXPECT_FLOAT_EQ(play->blendInTime, 0.05f);
  EXPECT_FLOAT_EQ(play->blendOutTime, std::min(clipLength - 0.45f, 0.1f));
  EXPECT_NE(FirstNode(e, kAP_AIAnim), nullptr);
  // As the alignment has taken the clip's length, it must end with the clip; the + 1 counts the
  // Tick that started it.
  const int steps = StepsUntilIdle(e, 60);
  EXPECT_NEAR(steps + 1, int(clipLength * 30 + 0.5f), 2) << "the clip's end ends it";
  EXPECT_NEAR(e->GetComponent<CoTransform>()->GetWorldPosition().x, 2.0f, 0.3f);
}

}  // namespace
