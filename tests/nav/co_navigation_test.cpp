/*
 * Exercises the CoNavigation component through its public commands, inside a small simulated world
 * and with path finding switched off. Test entities are built from a transform, a stub walker or a
 * stub body, and a command such as MoveToPoint or PathToEntity is then given. Results are read
 * back from the state machine, the walker's move input and the messages caught by a global hook.
 * Some outcomes appear within the command call itself, while others need world steps through
 * ground.Run. Messages gather in one shared list, so a test clears it before the part it wants to
 * judge.
 */
#include "nav/co_navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/player/locomotion/co_locomotion.h"
#include "nav/actions/orient_with_action.h"
#include "nav/nav_core_actions.h"
#include "nav/nav_messages.h"
#include "nav/navigation_states.h"
#include "nav/path_requests.h"
#include "nav/path_system_hooks.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

// A locomotion whose top speed is 4 and which moves its transform by the
// move input itself, so that walks need no physics step.
class TestWalker : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "NavTestWalker";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestWalker>(&CoLocomotion::GetStaticType, &ClassFactory<TestWalker>,
                                        &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  TestWalker() : CoLocomotion(360.0f) { Type = GetStaticType(); }
  // At full throttle this gives 4, the M behind the numbers in the speed tests: the floor 0.25 M
  // is 1 and the upper cap is 4.
  f32 GetMaxSpeed(f32 throttle) override { return 4.0f * throttle; }
};

// A body whose velocity is what the test sets, with no physics world.
class MovingBody : public CoPhysics {
public:
  static constexpr const char* kTypeName = "NavTestBody";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<MovingBody>(&CoPhysics::GetStaticType, &ClassFactory<MovingBody>, &CoPhysics::GetAttributes,
                                      kMEMTAG_Gameplay);
  }
  MovingBody() { Type = GetStaticType(); }
};

// Global because the message hook is a plain function pointer and cannot carry a fixture pointer.
// The order of entries is the order of sending, which the exact vector comparisons depend on.
std::vector<std::string> g_messages;

// Filters by type name, so that unrelated traffic cannot break the exact comparisons. A new
// message type with Move or Entity in its name would be recorded too and would change what the
// tests see.
void RecordMessage(Message* message, RTTIObject*) {
  const std::string name = message->GetType()->Name.Text();
  if (name.find("Move") != std::string::npos || name.find("Entity") != std::string::npos) g_messages.push_back(name);
}

// Shared setup for the tests: it starts the path system and hooks, builds entities in one world
// and offers short readers for state, position and current action.
class NavigationTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Path finding is turned off before the path system starts, so no search is answered in these
    // tests. The list is emptied before the recorder is hooked up, so each test begins with no
    // messages from an earlier one.
    SetPathFindingDisabled(true);
    StartPathSystem(0);
    InstallNavigationHooks();
    g_messages.clear();
    SetMessageHook(&RecordMessage);
  }
  void TearDown() override {
    // Undoes SetUp in reverse, starting with the recorder so that nothing is recorded during
    // shutdown. The world is a fixture member and is destroyed only after this has run.
    SetMessageHook(nullptr);
    RemoveNavigationHooks();
    StopPathSystem();
    // Puts back the inline mode, because the test that compares both modes ends with threading on
    // and the setting outlives the fixture.
    SetNavigationTasksThreaded(false);
    SetPathFindingDisabled(false);
  }

  // An agent at `at`, with a walker unless told otherwise.
  CoNavigation* Agent(const vec3& at, bool walker = true) {
    // Navigation is added last, so the transform and the walker are already on the entity when it
    // attaches. The entity gets its world before any component.
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* transform = new CoTransform();
    transform->SetWorldPosition(at);
    entity->AddComponent(transform);
    if (walker) entity->AddComponentOfType(TestWalker::GetStaticType());
    return static_cast<CoNavigation*>(entity->AddComponentOfType(CoNavigation::GetStaticType()));
  }
  // A bare target: it has a position but no body, walker or navigation, so it stays where it is
  // put unless a test moves or deletes it.
  Entity* Marker(const vec3& at) {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* transform = new CoTransform();
    transform->SetWorldPosition(at);
    entity->AddComponent(transform);
    return entity;
  }
  // Here the body holds the position and there is no separate transform. Place would not work on
  // such an entity, since it asks for a CoTransform.
  Entity* Body(const vec3& at, const vec3& velocity) {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* body = new MovingBody();
    body->SetWorldPosition(at);
    entity->AddComponent(body);
    body->SetVelocity(velocity);
    return entity;
  }
  // Reads the current state without a null check. This holds for agents built by Agent, since
  // attaching enters Idle.
  static std::string StateOf(CoNavigation* navigation) {
    return navigation->GetStateMachine()->GetCurrentState()->GetType()->Name.Text();
  }
  // Moves the agent at once, without a step or any move input, so a test can choose the exact
  // distance at which a move is judged.
  static void Place(CoNavigation* navigation, const vec3& at) {
    navigation->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(at);
  }
  // Returns null when the state has no running action, which is what the tests expect of an agent
  // that has arrived or waits in place.
  static Action* FirstAction(CoNavigation* navigation) {
    return navigation->GetStateMachine()->GetRootAction().GetActiveChild();
  }

  LocomotionWorld ground;
};

}  // namespace

TEST_F(NavigationTest, AttributesCarryTheirDefaultsAndDescriptions) {
  struct Row {
    const char* name;
    const char* description;
  };
  const Row rows[] = {
      {"DefaultDistanceTolerance", "Default distance tolerance to use if none is specified."},
      {"FollowDistance", "Special distance tolerance to use while following.  Should be large for vehicles."},
      {"FollowerCohesionTime", "We slow down for a follower who could not reach us at max speed in this amount of time."},
      {"DesiredInvalidDistance", "Distance to attempt to keep from invalid nodes."},
      {"MovementWidthOverride", "If set, use this for the movement widht instead of the collision radius."},
      {"StopTime", "Distance (in seconds * speed) to begin slowing down to stop."},
      {"LeaderSpeedCap", "Hack to allow BattleGroups to cap their leader speed when they don't have any followers."},
      {"AllowTeleportBackToPath", "Can this unit teleport back to a valid path node if it gets stuck off the path."},
      {"IgnorePathObstructions", nullptr},
      {"IgnorePath", nullptr},
  };
  const Array<Attribute*>& list = *CoNavigation::GetAttributes();
  // The count is the base component's attributes plus the ten rows above, so an attribute added
  // without a row fails here even though the lookups below would still pass.
  EXPECT_EQ(list.Count(), Component::GetAttributes()->Count() + 10u);
  for (const Row& row : rows) {
    Attribute* attribute = FindAttribute(Name::Intern(row.name), list);
    ASSERT_NE(attribute, nullptr) << row.name;
    // A null in the row means the attribute must have no description at all. The other texts are
    // compared exactly, so an edit to a declared description has to be repeated in the table.
    if (row.description == nullptr)
      EXPECT_EQ(attribute->Description, nullptr) << row.name;
    else
      EXPECT_STREQ(attribute->Description, row.description) << row.name;
  }
  // This one is never attached to an entity, so the two distances keep -1 as their unset mark. The
  // attached agent in the next test shows 0.4 and 1.0 instead.
  CoNavigation fresh;
  EXPECT_EQ(fresh.DefaultDistanceTolerance, -1.0f);
  EXPECT_EQ(fresh.FollowDistance, -1.0f);
  EXPECT_EQ(fresh.FollowerCohesionTime, 5.0f);
  EXPECT_EQ(fresh.StopTime, 0.2f);
  EXPECT_EQ(fresh.LeaderSpeedCap, 1.0e9f);
  EXPECT_TRUE(fresh.AllowTeleportBackToPath);
  EXPECT_TRUE(fresh.StopAtDestination);
  EXPECT_FALSE(fresh.IgnorePath);
}

TEST_F(NavigationTest, AttachingRegistersTheEightStatesAndEntersIdle) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  const char* expected[] = {"CoNavigation::Idle",          "CoNavigation::MoveToPointState",
                            "CoNavigation::MoveToEntityState", "CoNavigation::PathToPointState",
                            "CoNavigation::PathToEntityState", "CoNavigation::FollowInFormationState",
                            "CoNavigation::GetBackOnPath",    "CoNavigation::FollowSpecificPathState"};
  const Array<KW::State*>& states = navigation->GetStateMachine()->GetStates();
  ASSERT_EQ(states.Count(), 8u);
  // Compared by index, so the order of registration counts as well as the set of states.
  for (u32 i = 0; i < 8; ++i) EXPECT_STREQ(states[i]->GetType()->Name.Text(), expected[i]);
  EXPECT_EQ(StateOf(navigation), "CoNavigation::Idle");
  // Both were -1 on an unattached component, so these values are filled in while attaching.
  EXPECT_FLOAT_EQ(navigation->DefaultDistanceTolerance, 0.4f);
  EXPECT_FLOAT_EQ(navigation->FollowDistance, 1.0f);
  EXPECT_FALSE(navigation->IsMoving());
}

TEST_F(NavigationTest, APhysicsPeerSetsTheInvalidDistanceFromTheMovementWidth) {
  // The body joins before or after the navigation: either way it is seen.
  for (bool bodyFirst : {true, false}) {
    // Built by hand rather than with Agent, because the order of joining is what varies. There is
    // no transform either, so the x of 5 expected below can only come from the body.
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* body = new CoPhysicsCharacter();
    body->SetWorldPosition(vec3(5, 0, 1));
    if (bodyFirst) entity->AddComponent(body);
    auto* navigation = static_cast<CoNavigation*>(entity->AddComponentOfType(CoNavigation::GetStaticType()));
    if (!bodyFirst) entity->AddComponent(body);
    EXPECT_FLOAT_EQ(navigation->DesiredInvalidDistance, navigation->GetMovementWidth() + 6.0f) << bodyFirst;
    EXPECT_FLOAT_EQ(navigation->LastValidPosition.x, 5.0f) << bodyFirst;
  }
  // The distance and the width are set before any body joins. Deriving the distance anyway would
  // give 0.75 + 6 = 6.75, so the 2.0 expected below proves that the set value wins.
  CoNavigation* set = Agent(vec3(0, 0, 0));
  set->DesiredInvalidDistance = 2.0f;
  set->MovementWidthOverride = 0.75f;
  auto* body = new MovingBody();
  set->GetOwner()->AddComponent(body);
  EXPECT_FLOAT_EQ(set->DesiredInvalidDistance, 2.0f) << "a set distance is kept";
  EXPECT_FLOAT_EQ(set->GetMovementWidth(), 0.75f);
}

TEST_F(NavigationTest, BeginMoveDerivesTheTolerances) {
  struct Case {
    f32 tolerance, success;
    f32 arrival, expectedSuccess;
  };
  // A negative or NaN tolerance falls back to the default 0.4, while 0 is kept as a real value.
  // The success tolerance is at most 0.75 of the arrival tolerance: with 2.0 the cap is 1.5, so
  // 3.0 becomes 1.5, 0.5 stays, and a negative or NaN request takes the cap itself.
  const Case cases[] = {
      {-1.0f, -1.0f, 0.4f, 0.3f},  {-7.0f, -1.0f, 0.4f, 0.3f}, {2.0f, 2.0f, 2.0f, 1.5f},
      {2.0f, 3.0f, 2.0f, 1.5f},    {2.0f, 0.5f, 2.0f, 0.5f},   {2.0f, -3.0f, 2.0f, 1.5f},
      {NAN, NAN, 0.4f, 0.3f},      {0.0f, -1.0f, 0.0f, 0.0f},
  };
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  for (const Case& c : cases) {
    // The goal is 50 away, far outside every tolerance in the table, so no row ends as already
    // arrived. Each call replaces the move of the row before.
    navigation->MoveToPoint(vec3(50, 0, 0), c.tolerance, c.success, true, false, false);
    EXPECT_FLOAT_EQ(navigation->ArrivalTolerance, c.arrival) << c.tolerance << " " << c.success;
    EXPECT_FLOAT_EQ(navigation->SuccessTolerance, c.expectedSuccess) << c.tolerance << " " << c.success;
  }
}

// No world step runs in this test, so each report seen here must be sent from inside the command
// call.
TEST_F(NavigationTest, CommandsReportOnceAndIdleNeverReports) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  Entity* owner = navigation->GetOwner();
  navigation->Stop();
  EXPECT_TRUE(g_messages.empty()) << "an idle agent reports nothing";

  // The goal lies 0.3 away, inside the default arrival tolerance of 0.4. The command therefore
  // completes on the spot: it returns no action, reports completion and leaves the agent in Idle.
  EXPECT_EQ(navigation->MoveToPoint(vec3(0.3f, 0, 0), -1.0f, -1.0f, true, false, false), nullptr);
  EXPECT_EQ(g_messages, std::vector<std::string>{"OnMoveCompletedMessage"}) << "already there";
  EXPECT_EQ(FirstAction(navigation), nullptr);
  EXPECT_EQ(StateOf(navigation), "CoNavigation::Idle");

  g_messages.clear();
  ASSERT_NE(navigation->MoveToPoint(vec3(20, 0, 0), -1.0f, -1.0f, true, false, false), nullptr);
  EXPECT_TRUE(navigation->IsMoving());
  // A running move holds a request of its own for the facing channel alone, at priority 1, in the
  // slot the navigation remembers.
  const LocomotionRequest* look = navigation->GetLocomotion()->GetRequest(navigation->LookAtRequestSlot);
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->channels, kLOCO_Facing);
  EXPECT_EQ(look->priority, 1);
  EXPECT_EQ(look->kind, kLOCOREQ_Self);
  // Replacing a move sends just one message, the abort of the old one. The new move has not ended,
  // so it reports nothing yet.
  navigation->PathToPoint(vec3(-20, 0, 0), -1.0f, -1.0f);
  EXPECT_EQ(g_messages, std::vector<std::string>{"OnMoveAbortedMessage"}) << "the old move, before the new one";
  EXPECT_EQ(StateOf(navigation), "CoNavigation::PathToPointState");

  g_messages.clear();
  // A spot away from both the start and the old goal at x -20, so the offset of 3 checked below
  // can only be the position at the time of stopping.
  Place(navigation, vec3(3, 0, 4));
  navigation->Stop();
  EXPECT_EQ(g_messages, std::vector<std::string>{"OnMoveAbortedMessage"});
  EXPECT_EQ(StateOf(navigation), "CoNavigation::Idle");
  EXPECT_FLOAT_EQ(navigation->TargetOffset.x, 3.0f) << "its own position is the goal";
  // The agent is already idle, so the count must stay at one.
  navigation->Stop();
  EXPECT_EQ(g_messages.size(), 1u);
  (void)owner;
}

TEST_F(NavigationTest, IgnorePathTurnsPathCommandsIntoDirectMoves) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  navigation->IgnorePath = true;
  // The caller still gets an action back, but it is a direct point move and not a path action.
  Action* action = navigation->PathToPoint(vec3(10, 0, 0), -1.0f, -1.0f);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(StateOf(navigation), "CoNavigation::MoveToPointState");
  EXPECT_TRUE(IsA(action->GetType(), NavCore::MoveToPointAction::GetStaticType()));
  EXPECT_TRUE(static_cast<NavCore::MoveToPointAction*>(action)->direct);
  Entity* target = Marker(vec3(0, 0, 9));
  // The success tolerance of 0.5 is not passed on. If it were, the result would be 0.5, as in the
  // tolerance table; with 2.0 used for both, the cap of 0.75 x 2.0 gives 1.5.
  action = navigation->PathToEntity(target, vec3(0, 0, 0), false, 2.0f, 0.5f, true);
  EXPECT_EQ(StateOf(navigation), "CoNavigation::MoveToEntityState");
  EXPECT_FLOAT_EQ(navigation->SuccessTolerance, 1.5f) << "both tolerances are the tolerance";
}

TEST_F(NavigationTest, AgentsWalkToTheirGoalAndDirectAndPathMovesJudgeByDifferentTolerances) {
  // A direct move and a path move both end 0.9 x the arrival tolerance
  // away: only the path move counts as arrived.
  struct Case {
    bool path;
    const char* expected;
  };
  // With an arrival tolerance of 1.0 the success tolerance is 0.75. Stopping at x 9.1 leaves 0.9
  // to the goal at 10: within 1.0, so the path move completes, but beyond 0.75, so the direct move
  // fails.
  for (const Case c : {Case{false, "OnMoveFailedMessage"}, Case{true, "OnMoveCompletedMessage"}}) {
    // The agent of the first pass is still in the world during the second. It is idle by then and
    // reports nothing, so it does not disturb the message check.
    CoNavigation* navigation = Agent(vec3(0, 0, 0));
    // A walking agent: the path move walks straight while its route is
    // searched (a search never answered with path finding off).
    navigation->WasIdle = false;
    if (c.path)
      navigation->PathToPoint(vec3(10, 0, 0), 1.0f, -1.0f);
    else
      navigation->MoveToPoint(vec3(10, 0, 0), 1.0f, -1.0f, true, false, false);
    g_messages.clear();
    ground.Run(1);
    EXPECT_GT(navigation->GetLocomotion()->GetMoveInput().x, 0.0f) << "walks toward +x";
    EXPECT_TRUE(navigation->MovedThisStep);
    // The walk ends there: its actions are cleared while the state stays.
    Place(navigation, vec3(9.1f, 0, 0));
    // Leaves the state without an action, and on the next step the state judges the distance,
    // reports and goes to Idle.
    navigation->GetStateMachine()->GetRootAction().ClearQueue();
    ground.Run(1);
    EXPECT_EQ(g_messages, std::vector<std::string>{c.expected}) << c.path;
    EXPECT_EQ(StateOf(navigation), "CoNavigation::Idle");
    // A further step is needed because Idle was entered during the last one; the move input is
    // checked only after Idle has had a step of its own.
    ground.Run(1);
    EXPECT_EQ(navigation->GetLocomotion()->GetMoveInput().x, 0.0f) << "Idle stops the walker";
  }
}

TEST_F(NavigationTest, PathToEntityReplansForAMovedTargetAndFailsWhenItIsGone) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  Entity* target = Marker(vec3(0, 0, 8));
  navigation->PathToEntity(target, vec3(0, 0, 0), false, -1.0f, -1.0f, true);
  ground.Run(1);
  Action* first = FirstAction(navigation);
  ASSERT_TRUE(IsA(first->GetType(), NavCore::PathToEntityAction::GetStaticType()));
  // Another action at the head: the state queues a fresh path-to-entity.
  navigation->GetStateMachine()->GetRootAction().ClearQueue();
  // A point move is not what this state expects at its head, so one step later a path-to-entity
  // action must be back in front.
  navigation->GetStateMachine()->GetCurrentState()->QueueAction(new NavCore::MoveToPointAction());
  ground.Run(1);
  EXPECT_TRUE(IsA(FirstAction(navigation)->GetType(), NavCore::PathToEntityAction::GetStaticType()));
  g_messages.clear();
  // Deletion takes two calls: the entity is queued and then flushed, so it is really gone before
  // the next step looks for it.
  target->QueueDelete();
  ground.world->FlushDeletions();
  ground.Run(1);
  EXPECT_EQ(g_messages, std::vector<std::string>{"OnMoveFailedMessage"});
  EXPECT_EQ(StateOf(navigation), "CoNavigation::Idle");

  // A plain entity move whose target goes is stopped: aborted.
  Entity* other = Marker(vec3(0, 0, -8));
  // Same loss of the target as above but another result: the path move reports a failure, the
  // plain entity move an abort.
  navigation->MoveToEntity(other, vec3(0, 0, 0), false, -1.0f, -1.0f, true, false);
  g_messages.clear();
  other->QueueDelete();
  ground.world->FlushDeletions();
  ground.Run(2);
  EXPECT_EQ(g_messages, std::vector<std::string>{"OnMoveAbortedMessage"});
}

TEST_F(NavigationTest, AFollowerInPlaceTurnsWithItsTargetOnlyWhenAsked) {
  for (bool orient : {false, true}) {
    CoNavigation* navigation = Agent(vec3(0, 0, 0));
    // The leader stands 0.5 away, inside the follow distance of 1.0 that an attached agent gets,
    // though outside the default tolerance of 0.4. The follower thus counts as in place from the
    // start.
    Entity* leader = Marker(vec3(0, 0, 0.5f));
    navigation->FollowInFormation(leader, vec3(0, 0, 0), false, -1.0f, -1.0f, orient);
    ground.Run(2);
    Action* first = FirstAction(navigation);
    if (orient) {
      ASSERT_NE(first, nullptr);
      EXPECT_TRUE(IsA(first->GetType(), OrientWithAction::GetStaticType()));
    } else {
      EXPECT_EQ(first, nullptr) << "in place, the follower waits as it stands";
    }
  }
}

TEST_F(NavigationTest, SpeedRuleTakesTheSmallestLimit) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  const vec3 x(1, 0, 0);
  // Without a body the approach speed is the end speed.
  EXPECT_FLOAT_EQ(navigation->ComputeDesiredSpeed(x, x, CoNavigation::kNoLimit, 0.0f), 4.0f);
  // The approach speed is the end speed 0 here, so the floor decides: min(0.25 x 4, 5) = 1. The
  // next two calls raise the end speed to 3, which passes unchanged, and to 9, which is cut to 4.
  EXPECT_FLOAT_EQ(navigation->ComputeDesiredSpeed(x, x, 2.0f, 0.0f), 1.0f) << "floor min(0.25 M, 5)";
  EXPECT_FLOAT_EQ(navigation->ComputeDesiredSpeed(x, x, 2.0f, 3.0f), 3.0f);
  EXPECT_FLOAT_EQ(navigation->ComputeDesiredSpeed(x, x, 2.0f, 9.0f), 4.0f) << "never above M";

  // A follower ahead of its place slows below its leader's speed.
  Entity* leader = Body(vec3(0, 0, 5), vec3(3, 0, 0));
  // The follow fields are set directly instead of through FollowInFormation, and no step runs, so
  // the lag given by each row is exactly what the speed rule reads.
  navigation->TargetEntity.Assign(leader);
  navigation->Following = true;
  struct Case {
    f32 lag, speed;
  };
  // A negative lag means ahead of its place. At -2.5 and at -10 the speed is the same 1.0, so it
  // stops falling there, and at +3 it is the leader's 3 and not the walker's own 4.
  const Case cases[] = {{-2.5f, 1.0f}, {-1.0f, 1.6f}, {3.0f, 3.0f}, {-10.0f, 1.0f}};
  for (const Case& c : cases) {
    navigation->FormationLag = c.lag;
    EXPECT_FLOAT_EQ(navigation->ComputeDesiredSpeed(x, x, CoNavigation::kNoLimit, 0.0f), c.speed) << c.lag;
  }

  // Built without a walker, so there is no top speed to work from.
  CoNavigation* still = Agent(vec3(0, 0, 0), false);
  EXPECT_EQ(still->ComputeDesiredSpeed(x, x, CoNavigation::kNoLimit, 0.0f), 0.0f) << "no locomotion: 0";
}

TEST_F(NavigationTest, DirectionChecksLookAheadAndMovingFollowsTheNavigation) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0));
  vec3 reach;
  // A distance close to zero is simply answered with yes; the reach is not checked for this call.
  EXPECT_TRUE(navigation->CanMoveInDirection(vec3(1, 0, 0), 0.0005f, &reach));
  EXPECT_TRUE(navigation->CanMoveInDirection(vec3(1, 0, 0), 2.0f, &reach));
  EXPECT_FLOAT_EQ(reach.x, 2.0f) << "at least 2 ahead";
  // The reach is cut to 15 however far the caller asks, so a yes for 100 speaks only for the first
  // 15.
  EXPECT_TRUE(navigation->CanMoveInDirection(vec3(1, 0, 0), 100.0f, &reach));
  EXPECT_FLOAT_EQ(reach.x, 15.0f) << "at most 15 ahead";

  EXPECT_FALSE(IsEntityMoving(navigation->GetOwner()));
  navigation->MoveToPoint(vec3(9, 0, 0), -1.0f, -1.0f, true, false, false);
  EXPECT_TRUE(IsEntityMoving(navigation->GetOwner()));
  // While the navigation drives the locomotion, its own move decides the answer. With this off the
  // body is asked instead, and an agent without one counts as standing although its move is still
  // under way.
  navigation->DrivesLocomotion = false;
  EXPECT_FALSE(IsEntityMoving(navigation->GetOwner())) << "judged by its body: it has none";
  // The vertical part is left out: 0.5 squared is 0.25, while counting the 3 as well would give
  // 9.25 and a yes. The 1.5 set below gives 2.25, which is above 1.0.
  Entity* body = Body(vec3(0, 0, 0), vec3(0.5f, 3, 0));
  EXPECT_FALSE(IsEntityMoving(body)) << "0.25 is not above 1.0";
  body->GetComponent<CoPhysics>()->SetVelocity(vec3(1.5f, 0, 0));
  EXPECT_TRUE(IsEntityMoving(body));
  EXPECT_FALSE(IsEntityMoving(nullptr));
  EXPECT_EQ(GetControllerAgent(body), nullptr);
  EXPECT_FALSE(IsVehiclePhysics(body->GetComponent<CoPhysics>()));
}

TEST_F(NavigationTest, InlineAndThreadedMovementTasksGiveTheSameWalk) {
  std::vector<f32> walked[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    // Set before the agents of this pass exist, so their whole walk runs in one mode.
    SetNavigationTasksThreaded(threaded != 0);
    std::vector<CoNavigation*> agents;
    for (int i = 0; i < 6; ++i) {
      agents.push_back(Agent(vec3(f32(i), 0, 0)));
      agents.back()->MoveToPoint(vec3(f32(i), 0, 10.0f + f32(i)), -1.0f, -1.0f, true, false, false);
    }
    ground.Run(3);
    // Holds in both passes, so the inline pass runs inline because of the setting and not for want
    // of a dispatcher.
    ASSERT_NE(ground.world->GetJobDispatcher(), nullptr);
    // Three steps have run by now, yet the count is 6: one for each agent, not one for each agent
    // and step.
    EXPECT_EQ(GetNavigationTaskCount(), threaded ? 6u : 0u) << "tasks only in the threaded mode";
    for (CoNavigation* agent : agents) {
      const vec3 input = agent->GetLocomotion()->GetMoveInput();
      walked[threaded].push_back(input.x);
      walked[threaded].push_back(input.z);
      EXPECT_FALSE(agent->WasIdle);
      // The agents must be gone before the second pass, or they would be counted with the new ones
      // and stand in the same places.
      agent->GetOwner()->QueueDelete();
    }
    ground.world->FlushDeletions();
  }
  // Exact float equality is meant here: both modes must give identical inputs, not merely close
  // ones.
  EXPECT_EQ(walked[0], walked[1]);
  // Index 1 is the z input of the first agent, whose goal is 10 ahead along z. Without this check
  // two passes in which nobody walks would also compare equal.
  EXPECT_GT(walked[0][1], 0.0f);
}

TEST_F(NavigationTest, OddCommandsLeaveADefinedStateWithAtMostOneReport) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture and get the agent and
    // the target as arguments.
    void (*command)(CoNavigation*, Entity*);
    const char* state;
    // An upper bound, not an exact count. A bound of 2 leaves room for the abort of the running
    // move and the result of the new one.
    size_t reports;
  };
  // The value 3e38 still fits in a float, but its square overflows to infinity. The agent must
  // nevertheless stay in its move state with a finite input, whereas NaN and infinite goals end in
  // Idle.
  const Case cases[] = {
      {"a NaN point", [](CoNavigation* n, Entity*) { n->MoveToPoint(vec3(NAN, 0, 0), -1, -1, true, false, false); },
       "CoNavigation::Idle", 1},
      {"an infinite path point", [](CoNavigation* n, Entity*) { n->PathToPoint(vec3(0, 0, INFINITY), -1, -1); },
       "CoNavigation::Idle", 1},
      {"a huge point", [](CoNavigation* n, Entity*) { n->MoveToPoint(vec3(3e38f, 0, 3e38f), -1, -1, true, false, false); },
       "CoNavigation::MoveToPointState", 1},
      {"a null entity", [](CoNavigation* n, Entity*) { n->MoveToEntity(nullptr, vec3(), false, -1, -1, true, false); },
       "CoNavigation::Idle", 2},
      {"no points", [](CoNavigation* n, Entity*) { n->FollowSpecificPath(Array<vec3>(kMEMTAG_Navigation)); },
       "CoNavigation::Idle", 1},
      {"one point", [](CoNavigation* n, Entity*) {
         Array<vec3> points(kMEMTAG_Navigation);
         points.PushBack(vec3(0, 0, 3));
         n->FollowSpecificPath(points);
       },
       // One point makes no path to follow: the follow fails at once.
       "CoNavigation::Idle", 2},
      {"a locked machine", [](CoNavigation* n, Entity* t) {
         // Locked around both commands and released before the world steps. Neither command may
         // take effect, so the move given before the command goes on and nothing is reported.
         n->GetStateMachine()->SetLocked(true);
         n->PathToEntity(t, vec3(), false, -1, -1, true);
         n->Stop();
         n->GetStateMachine()->SetLocked(false);
       },
       "CoNavigation::MoveToPointState", 0},
  };
  for (const Case& c : cases) {
    CoNavigation* navigation = Agent(vec3(0, 0, 0));
    Entity* target = Marker(vec3(5, 0, 5));
    // Gives each command a running move to interrupt. The list is cleared afterwards, so only what
    // the odd command causes is counted.
    navigation->MoveToPoint(vec3(0, 0, -30), -1, -1, true, false, false);
    g_messages.clear();
    // Keeps output from these commands out of the test log. Both captures must be fetched before
    // the next row starts, as only one capture for each stream can be open at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.command(navigation, target);
    ground.Run(3);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(StateOf(navigation), c.state) << c.what;
    EXPECT_LE(g_messages.size(), c.reports) << c.what;
    const vec3 input = navigation->GetLocomotion()->GetMoveInput();
    // A NaN or infinite goal must not leak into the move input, where it would spread into the
    // agent's position.
    EXPECT_TRUE(std::isfinite(input.x) && std::isfinite(input.z)) << c.what;
    navigation->GetOwner()->QueueDelete();
    target->QueueDelete();
    ground.world->FlushDeletions();
  }
}

TEST_F(NavigationTest, AnAgentWithoutLocomotionStillRunsItsStates) {
  CoNavigation* navigation = Agent(vec3(0, 0, 0), false);
  ASSERT_NE(navigation->MoveToPoint(vec3(5, 0, 0), -1, -1, true, false, false), nullptr);
  // With nothing to move the agent it never gets nearer to its goal, so the state must survive the
  // steps without locomotion and without ending the move by itself.
  ground.Run(3);
  EXPECT_EQ(StateOf(navigation), "CoNavigation::MoveToPointState");
  navigation->Stop();
  ground.Run(1);
  EXPECT_EQ(StateOf(navigation), "CoNavigation::Idle");
}
