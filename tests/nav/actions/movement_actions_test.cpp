// The navigation movement actions on a character with a navigation: one
// command at start, the first result message decides, nothing after a
// stop counts, and the immediate failures at start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/player/locomotion/co_locomotion.h"
#include "nav/actions/co_action_queue.h"
#include "nav/actions/movement_actions.h"
#include "nav/co_navigation.h"
#include "nav/nav_messages.h"
#include "nav/navigation_states.h"
#include "nav/path_requests.h"
#include "nav/path_system_hooks.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

// The least locomotion the agent can carry. Its type record names CoLocomotion as parent and holds
// a class factory, so AddComponentOfType can create it from the record alone. Its top speed
// follows the throttle: 4 at full throttle, 2 at half.
class CommandWalker : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "CommandWalker";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<CommandWalker>(&CoLocomotion::GetStaticType, &ClassFactory<CommandWalker>,
                                           &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  // The constructor body runs after the base constructor, so Type ends as this class's record
  // whatever the base stored there.
  CommandWalker() : CoLocomotion(360.0f) { Type = GetStaticType(); }
  f32 GetMaxSpeed(f32 throttle) override { return 4.0f * throttle; }
};

class MovementActionTest : public ::testing::Test {
protected:
  // The hooks and action types are installed before the agent exists, and its three components go
  // on before EndConstruction, so construction ends with all of them present. The target stands 8
  // units away along +x.
  void SetUp() override {
    InstallNavigationHooks();
    RegisterMovementActionTypes();
    agent = ground.Character(vec3(0, 0, 0));
    agent->AddComponentOfType(CommandWalker::GetStaticType());
    navigation = static_cast<CoNavigation*>(agent->AddComponentOfType(CoNavigation::GetStaticType()));
    queue = static_cast<CoActionQueue*>(agent->AddComponentOfType(CoActionQueue::GetStaticType()));
    agent->EndConstruction(false);
    target = ground.Character(vec3(8, 0, 0));
  }
  // The path finding switch is global and one test sets it, so it is put back here, where the
  // reset also runs after a failed ASSERT. ground is a member and outlives this call.
  void TearDown() override {
    SetPathFindingDisabled(false);
    RemoveNavigationHooks();
  }
  // Queues the action and runs one step.
  void Run(Action* action) {
    queue->GetStateMachine()->GetCurrentState()->QueueAction(action);
    ground.Run(1);
  }
  std::string NavigationState() const {
    return navigation->GetStateMachine()->GetCurrentState()->GetType()->Name.Text();
  }

  locomotiontest::LocomotionWorld ground;
  Entity* agent = nullptr;
  Entity* target = nullptr;
  CoNavigation* navigation = nullptr;
  CoActionQueue* queue = nullptr;
};

TEST_F(MovementActionTest, RecordsAndDefaults) {
  const char* names[] = {"MovementAction",     "MoveToPointAction", "MoveToEntityAction",
                         "PathToPointAction",  "PathToEntityAction", "FollowEntityAction"};
  for (const char* name : names) {
    RTTIType* type = RTTIType::FindByName(Name::Intern(name));
    ASSERT_NE(type, nullptr) << name;
    EXPECT_TRUE(IsA(type, MovementAction::GetStaticType())) << name;
  }
  PathToPointAction path(vec3(1, 0, 1));
  EXPECT_FLOAT_EQ(path.tolerance, 0.02f);
  EXPECT_FLOAT_EQ(path.successTolerance, 0.0f);
  EXPECT_TRUE(path.stopAtDestination);
  EXPECT_FALSE(path.active);
  // The vec2 and the number after it end up in one offset: (1, 2) and 3 give a z of 3.
  PathToEntityAction toEntity(vec2(1, 2), 3, target);
  EXPECT_EQ(toEntity.offset.z, 3.0f);
  EXPECT_FALSE(toEntity.localOffset);
  EXPECT_FLOAT_EQ(toEntity.tolerance, -1.0f);
  PathToEntityAction none(vec2(0, 0), 0, nullptr);
  EXPECT_EQ(none.GetTarget(), nullptr);
}

// With path finding disabled the path and follow kinds fail at once and
// leave the navigation alone; the move kinds go straight.
TEST_F(MovementActionTest, DisabledPathFindingFailsPathKindsAndSendsMoveKindsStraight) {
  SetPathFindingDisabled(true);
  struct Case {
    const char* what;
    Action* action;
  };
  Case cases[] = {
      {"path to point", new PathToPointAction(vec3(5, 0, 5))},
      {"path to entity", new PathToEntityAction(vec2(0, 0), 0, target)},
      {"follow", new FollowEntityAction(target, vec3(1, 0, 0), false, false)},
  };
  for (Case& c : cases) {
    // Each action gets a step of its own. The checks then ask the navigation and the queue, not
    // the action: a null active child shows that the action was dropped within that one step.
    Run(c.action);
    EXPECT_EQ(NavigationState(), "CoNavigation::Idle") << c.what;
    EXPECT_TRUE(queue->GetStateMachine()->GetRootAction().GetActiveChild() == nullptr) << c.what << " failed and left";
  }
  auto* move = new MoveToPointAction(vec3(0, 0, 6), false, false);
  Run(move);
  // Both flags were passed as false, so the true value comes from the start, which found path
  // finding disabled.
  EXPECT_TRUE(move->direct) << "forced straight";
  EXPECT_TRUE(move->active);
  EXPECT_EQ(NavigationState(), "CoNavigation::MoveToPointState");
}

TEST_F(MovementActionTest, MissingOrDestroyedTargetFailsAtStart) {
  Entity* gone = ground.Character(vec3(-5, 0, 0));
  // The action is built while its target is still alive. The target is gone by the time the action
  // is queued, so it is the start that meets the dead target.
  auto* toGone = new PathToEntityAction(vec2(0, 0), 0, gone);
  gone->QueueDelete();
  ground.Run(1);
  queue->GetStateMachine()->GetCurrentState()->QueueAction(toGone);
  auto* second = new MoveToEntityAction(nullptr, vec3(0, 0, 0), false, true);
  queue->GetStateMachine()->GetCurrentState()->QueueAction(second);
  // Both actions wait in the queue for this one step, so a failing action must not hold up the
  // next: the step has to drop the first and then the second, whose target is null.
  ground.Run(1);
  EXPECT_EQ(NavigationState(), "CoNavigation::Idle");
  EXPECT_TRUE(queue->GetStateMachine()->GetRootAction().GetActiveChild() == nullptr) << "both failed and left";
}

// The first result decides; a result after a stop is ignored.
TEST_F(MovementActionTest, OnlyTheFirstResultCountsAndNothingAfterAStop) {
  auto* move = new MoveToPointAction(vec3(0, 0, 30), false, true);
  queue->GetStateMachine()->GetCurrentState()->QueueAction(move);
  ground.Run(1);
  ASSERT_TRUE(move->active);
  move->HandleMessage(nullptr);
  EXPECT_TRUE(move->active) << "no message, no result";
  // The message takes effect inside the send: the status is read with no step in between.
  SendNavigationMessage(OnMoveFailedMessage::GetStaticType(), agent);
  EXPECT_EQ(move->GetStatus(), Action::kSTATUS_Failed);
  EXPECT_FALSE(move->active);

  auto* again = new MoveToPointAction(vec3(0, 0, 30), false, true);
  queue->GetStateMachine()->GetCurrentState()->QueueAction(again);
  // Two steps, because the failed move has had no step to leave the queue in when the new one is
  // added behind it.
  ground.Run(2);
  ASSERT_TRUE(again->active);
  again->Stop();
  EXPECT_EQ(NavigationState(), "CoNavigation::Idle") << "the stop stops the navigation";
  again->HandleMessage(nullptr);
  SendNavigationMessage(OnMoveCompletedMessage::GetStaticType(), agent);
  // The stop leaves the status at Running; a completion that still counted would have turned it
  // into a success.
  EXPECT_EQ(again->GetStatus(), Action::kSTATUS_Running) << "ignored after the stop";
}

TEST_F(MovementActionTest, FollowEntityFollowsUntilStopped) {
  auto* follow = new FollowEntityAction(target, vec3(-1.5f, 0, 0), false, false);
  Run(follow);
  EXPECT_TRUE(follow->active);
  EXPECT_EQ(NavigationState(), "CoNavigation::FollowInFormationState");
  EXPECT_EQ(navigation->GetFollowTarget(), target);
}

}  // namespace
