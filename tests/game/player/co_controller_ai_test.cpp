/*
 * Tests a follower controller that walks after a leader or to a target on a small test ground. The
 * main fixture builds a leader with a breadcrumb trail and a follower whose controller steers its
 * navigation, which hands the walk to the locomotion. Tests give the controller a leader or a
 * target, then run world ticks or step its state machine directly, and read the outcome from state
 * names, the navigation's target and positions. Hooks and types are registered before the follower
 * is built. The last test has its own fixture, in which animation clips move the body.
 */
#include "game/player/co_controller_ai.h"

#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include <string>

#include "game/battle/battle_movement_script.h"
#include "game/interaction/co_breadcrumb.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "nav/co_navigation.h"
#include "nav/nav_messages.h"
#include "nav/movement_path.h"
#include "nav/actions/movement_actions.h"
#include "nav/navigation_states.h"
#include "nav/path_system_hooks.h"
#include "object/entity/co_transform.h"
#include "tests/game/player/locomotion/locomotion_script_state.h"
#include "tests/game/player/locomotion/locomotion_world.h"
#include "tests/game/player/locomotion/walking_character.h"

namespace {

using locomotiontest::LocomotionWorld;

// A walking character whose forward speed is 4 without an override.
class FourSpeedCharacter : public CoLocomotionCharacter {
public:
  static constexpr const char* kTypeName = "FourSpeedCharacter";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FourSpeedCharacter>(&CoLocomotionCharacter::GetStaticType,
                                                &ClassFactory<FourSpeedCharacter>,
                                                &CoLocomotionCharacter::GetAttributes, kMEMTAG_Gameplay);
  }
  // The base constructor has already run here, so this assignment decides the type that the
  // finished object reports.
  FourSpeedCharacter() { Type = GetStaticType(); }
  f32 GetMaxSpeed(f32 throttle) override {
    // A set override is left to the base class. Without one, full throttle at a scaler of 1 gives
    // 4 and half throttle gives 2, so a test can tell from the returned number whether an override
    // is in force.
    return HasTopSpeedOverride() ? CoLocomotionCharacter::GetMaxSpeed(throttle) : 4.0f * throttle * GetSpeedScaler();
  }
};

PathToEntityAction* RunningWalk(Component* component) {
  // The result is null both when the root action has no active child and when that child is
  // another kind of action. The type check has to come before the static cast.
  Action* action = component->GetStateMachine()->GetRootAction().GetActiveChild();
  if (action == nullptr || !IsA(action->GetType(), PathToEntityAction::GetStaticType())) return nullptr;
  return static_cast<PathToEntityAction*>(action);
}

// The number of points of the navigation's specific path (0 without one).
u32 TrailPoints(CoNavigation* navigation) {
  // The state is looked up by name, not taken from the current one, so a count above zero does not
  // by itself show that the navigation is walking the path. The caller checks for a null target
  // entity as well.
  KW::State* state =
      navigation->GetStateMachine()->FindState(Name::Intern(CoNavigation::FollowSpecificPathState::kTypeName));
  SpecificPath* path = state != nullptr ? static_cast<CoNavigation::FollowSpecificPathState*>(state)->GetPath() : nullptr;
  return path != nullptr ? u32(path->GetNodeCount()) : 0u;
}

std::string CurrentState(Component* component) {
  KW::State* state = component->GetStateMachine()->GetCurrentState();
  return state != nullptr ? std::string(state->GetType()->Name.Text()) : "none";
}

// Owns the test world and keeps raw pointers into it. The pointers locomotion, navigation and
// controller refer to the follower made last, since each call of Follower overwrites them.
class FollowerTest : public ::testing::Test {
public:
  void SetUp() override {
    // The navigation's movement tasks hand its walk to the locomotion.
    InstallNavigationHooks();
    RegisterFollowerTypes();
    RegisterBattleMovementScriptBindings();
    leader = ground.Character(vec3(0, 0, 0));
    crumbs = static_cast<CoBreadcrumb*>(leader->AddComponentOfType(CoBreadcrumb::GetStaticType()));
  }
  // This undoes only the hooks. The world is a member and lives on, so a test that calls TearDown
  // and SetUp again by hand must delete its own entities first or they stay in the same world.
  void TearDown() override { RemoveNavigationHooks(); }

  // A follower standing at `at`; the default state is set before attaching.
  Entity* Follower(const vec3& at, const char* defaultState = nullptr) {
    Entity* entity = ground.Character(at);
    locomotion = static_cast<CoLocomotionCharacter*>(entity->AddComponentOfType(FourSpeedCharacter::GetStaticType()));
    navigation = static_cast<CoNavigation*>(entity->AddComponentOfType(CoNavigation::GetStaticType()));
    // Built with new instead of AddComponentOfType, because the default state has to be in place
    // before the controller is attached.
    controller = new CoControllerWispAI();
    if (defaultState != nullptr) controller->DefaultState = Name::Intern(defaultState);
    entity->AddComponent(controller);
    entity->EndConstruction(false);
    return entity;
  }
  // The leader walks in steps of half a unit along +x to x = `to`.
  void LeaderWalksTo(f32 to) {
    CoTransform* transform = leader->GetComponent<CoTransform>();
    // Starts half a step past the present place: from x = 0 to 5 this makes ten moves, 0.5 up to
    // 5.0. The small tolerance keeps the last step if the sum lands slightly above the goal. A
    // goal behind the leader moves nothing.
    for (f32 x = transform->GetWorldPosition().x + 0.5f; x <= to + 1e-3f; x += 0.5f) {
      transform->SetWorldPosition(vec3(x, 0, 0));
      // The trail is updated by hand after each move because no world tick runs inside this loop.
      crumbs->Update(0.0f);
    }
  }
  vec3 At(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }
  // Forces the choice of state now, so a test need not wait for the half-second reselection.
  void Select() { controller->GetStateMachine()->SelectByPriority(); }

  LocomotionWorld ground;
  Entity* leader = nullptr;
  CoBreadcrumb* crumbs = nullptr;
  CoLocomotionCharacter* locomotion = nullptr;
  CoNavigation* navigation = nullptr;
  CoControllerWispAI* controller = nullptr;
};

}  // namespace

TEST_F(FollowerTest, ControllerAnswersAsAFollower) {
  Follower(vec3(5, 0, 0));
  EXPECT_FALSE(controller->GetFirstFlag()) << "the game's follower";
  EXPECT_TRUE(controller->GetSecondFlag());
  EXPECT_EQ(controller->GetCutsceneStateName(), Name::Intern("CoControllerAI::AIDoNothing"));
  EXPECT_EQ(controller->GetPostCutsceneStateName(), Name::Intern("CoControllerAI::Idle"));
  EXPECT_TRUE(controller->AcceptsInteractionFrom(leader));
  EXPECT_FALSE(controller->IsInteracting());
  // Nothing but the state changes between the two checks, so the answer of IsInteracting has to
  // follow from the current state.
  controller->GetStateMachine()->SetState(Name::Intern("CoControllerAI::Interaction"));
  EXPECT_TRUE(controller->IsInteracting());
  // The base class gives the opposite first flag, which shows that the follower class overrides
  // it.
  CoControllerAI plain;
  EXPECT_TRUE(plain.GetFirstFlag());
}

TEST_F(FollowerTest, StatesAreReselectedByPriorityEveryHalfSecond) {
  Entity* follower = Follower(vec3(2, 0, 0));
  Entity* target = ground.Character(vec3(-2, 0, 0));
  ground.Run(1);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::Idle");
  controller->SetLeader(leader, false);
  // At 30 ticks a second half a second is 15 ticks. The 1 + 13 = 14 ticks run so far fall just
  // short of it, and the 3 that follow pass it.
  ground.Run(13);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::Idle") << "not before half a second";
  ground.Run(3);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::SimpleFollowing");
  EXPECT_EQ(navigation->GetTargetEntity(), leader) << "a near leader is walked to directly";

  controller->SetTarget(target);
  EXPECT_EQ(controller->GetLeader(), nullptr) << "a target drops the leader";
  // Sixteen ticks are one more than a whole reselection period, so a new choice must fall within
  // them wherever the timer stands.
  ground.Run(16);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::PathToTarget");
  EXPECT_EQ(navigation->GetTargetEntity(), target);

  controller->SetLeader(leader, false);
  EXPECT_EQ(controller->GetTarget(), nullptr) << "a leader drops the target";
  ground.Run(16);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::SimpleFollowing");

  // The leader is destroyed without telling the controller, which has to notice the loss by itself
  // and also stop the navigation.
  leader->QueueDelete();
  ground.world->FlushDeletions();
  ground.Run(16);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::Idle") << "a dead leader is left";
  EXPECT_FALSE(navigation->IsMoving());
  (void)follower;
}

TEST_F(FollowerTest, DoingNothingLocksTheFollowerUntilReleased) {
  Entity* follower = Follower(vec3(2, 0, 0), "CoControllerAI::AIDoNothing");
  controller->SetLeader(leader, false);
  // Two reselection periods pass with a leader set, so a lock that failed to hold would show up as
  // following.
  ground.Run(31);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::AIDoNothing");
  EXPECT_FALSE(navigation->IsMoving()) << "it never moves on its own";
  controller->GetStateMachine()->SetState(Name::Intern("CoControllerAI::Idle"));
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::AIDoNothing") << "locked";

  lua_State* state = locomotiontest::OpenGameScriptState();
  // Light userdata is a bare pointer that Lua neither owns nor collects, so the entity has to
  // outlive its use in the script.
  lua_pushlightuserdata(state, follower);
  lua_setglobal(state, "f");
  // No tick runs before the next check, so the release itself must both unlock the state machine
  // and pick a state. The leader set earlier is still there, which makes that state the following
  // one.
  ASSERT_EQ(luaL_dostring(state, "game.AIDoNothing(f, false)"), 0);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::SimpleFollowing") << "selected at once";
  ASSERT_EQ(luaL_dostring(state, "game.AIDoNothing(f, true)"), 0);
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::AIDoNothing");
  lua_close(state);
}

TEST_F(FollowerTest, AFollowerLeftBehindIsPlacedOnTheLeadersTrail) {
  // The leader ends at x = 12 and the follower stands at 0, a gap of 12. That is beyond a follow
  // distance of 10 but within 15. With a distance of 1 from the leader the trail gives x = 11; a
  // distance of 20 is longer than the whole trail, so the leader's own 12 is used.
  struct Case {
    const char* what;
    f32 followTeleportDist, teleportDistFromLeader;
    bool trail;
    bool teleported;
    f32 x;
  };
  const Case cases[] = {
      {"the first crumb a unit behind", 10.0f, 1.0f, true, true, 11.0f},
      {"no crumb that far back: the leader's place", 10.0f, 20.0f, true, true, 12.0f},
      {"no trail at all: the leader's place", 10.0f, 1.0f, false, true, 12.0f},
      {"within the teleport distance", 15.0f, 1.0f, true, false, 0.0f},
  };
  for (const Case& c : cases) {
    // Every row needs a fresh leader, trail and teleport count, so the fixture is rebuilt by hand
    // inside the one test.
    TearDown();
    SetUp();
    Entity* follower = Follower(vec3(0, 0, 0));
    controller->FollowTeleportDist = c.followTeleportDist;
    controller->TeleportDistFromLeader = c.teleportDistFromLeader;
    // Updates the trail at the starting point, before the leader moves off.
    crumbs->Update(0.0f);
    LeaderWalksTo(12.0f);
    // The comma puts both calls under the if. The reset comes last, so the trail is empty when the
    // follower is placed.
    if (!c.trail) leader->GetComponent<CoTransform>()->SetWorldPosition(vec3(12, 0, 0)), crumbs->Reset();
    controller->SetLeader(leader, false);
    Select();
    // The state's own step, so that no physics step moves the follower
    // after it was placed.
    controller->GetStateMachine()->Update(locomotiontest::kDt);
    EXPECT_EQ(controller->GetTeleportCount(), c.teleported ? 1u : 0u) << c.what;
    EXPECT_NEAR(At(follower).x, c.teleported ? c.x : 0.0f, 1e-4f) << c.what;
    EXPECT_NEAR(At(follower).z, 0.0f, 1e-4f) << c.what;
    follower->QueueDelete();
    leader->QueueDelete();
    ground.world->FlushDeletions();
  }
}

TEST_F(FollowerTest, CatchingUpFollowsTheTrailFasterUntilCloseOrTheMoveEnds) {
  Entity* follower = Follower(vec3(0, 0, 0));
  crumbs->Update(0.0f);
  LeaderWalksTo(5.0f);
  // A leftover override that must not be used as the base speed: 10 x 1.5 would give 15 where 6 is
  // expected.
  locomotion->SetTopSpeedOverride(10.0f);
  controller->SetLeader(leader, false);
  Select();
  ground.Run(1);
  EXPECT_FLOAT_EQ(locomotion->GetMaxSpeed(1.0f), 6.0f) << "4 read after clearing the override, x 1.5";
  EXPECT_EQ(navigation->GetTargetEntity(), nullptr) << "walking the points";
  EXPECT_EQ(TrailPoints(navigation), 10u);

  // Close to the leader again, but still on the trail: the move's end
  // finishes trail following, and the leader is walked to directly.
  follower->GetComponent<CoTransform>()->SetWorldPosition(vec3(3, 0, 0));
  ground.Run(1);
  EXPECT_EQ(navigation->GetTargetEntity(), nullptr) << "still on the trail";
  Message* done = static_cast<Message*>(OnMoveFailedMessage::GetStaticType()->CreateObject());
  navigation->Stop();
  // The message stands in for the navigation's own report that its move failed. SendMessage takes
  // the address of the pointer, so the message is not touched again here.
  SendMessage(&done, follower);
  ground.Run(1);
  EXPECT_EQ(navigation->GetTargetEntity(), leader);
  EXPECT_FLOAT_EQ(locomotion->GetMaxSpeed(1.0f), 4.0f) << "the override is cleared";

  // Within 0.75 units of the leader the trail is left at once.
  follower->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  ground.Run(1);
  ASSERT_EQ(navigation->GetTargetEntity(), nullptr) << "back on the trail";
  ASSERT_FLOAT_EQ(locomotion->GetMaxSpeed(1.0f), 6.0f);
  // This leaves a gap of 5 - 4.4 = 0.6, under the 0.75 limit. The state machine is then stepped
  // alone, so the change comes from the controller and not from a world tick.
  follower->GetComponent<CoTransform>()->SetWorldPosition(vec3(4.4f, 0, 0));
  controller->GetStateMachine()->Update(locomotiontest::kDt);
  EXPECT_EQ(navigation->GetTargetEntity(), leader);
  EXPECT_FLOAT_EQ(locomotion->GetMaxSpeed(1.0f), 4.0f);
}

TEST_F(FollowerTest, PathToTargetWalksToTheTargetTurnsToItAndForgetsIt) {
  Entity* follower = Follower(vec3(0, 0, 0));
  // This ground has no path data: the path action walks straight.
  navigation->IgnorePath = true;
  // Targets without bodies: the follower may stand on them.
  auto marker = [&](const vec3& at) {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* transform = new CoTransform();
    transform->SetWorldPosition(at);
    entity->AddComponent(transform);
    return entity;
  };
  Entity* first = marker(vec3(6, 0, 0));
  Entity* second = marker(vec3(-6, 0, 6));
  // The target faces +x while the way to it leads towards -x and +z, so a final facing of +x can
  // come only from the turn on arrival, not from walking.
  second->GetComponent<CoTransform>()->SetWorldRotation(quat::FromForward(vec3(1, 0, 0)));
  controller->SetTarget(first);
  Select();
  ground.Run(1);
  ASSERT_EQ(CurrentState(controller), "CoControllerAI::PathToTarget");
  PathToEntityAction* walk = RunningWalk(controller);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->GetTarget(), first);
  EXPECT_EQ(navigation->GetTargetEntity(), first);

  controller->SetTarget(second);
  ground.Run(2);
  // The action is fetched again because the walk is queued anew for the second target; the earlier
  // pointer may no longer be valid.
  walk = RunningWalk(controller);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->GetTarget(), second) << "a new target re-queues the walk";
  EXPECT_EQ(navigation->GetTargetEntity(), second);

  // Puts the follower 0.2 units from the target, which counts as arrival without walking the whole
  // way.
  follower->GetComponent<CoTransform>()->SetWorldPosition(vec3(-6, 0, 5.8f));
  ground.Run(1);
  EXPECT_EQ(controller->GetTarget(), nullptr) << "forgotten on arrival";
  // The turn asks the locomotion, which turns the body over the next steps.
  ground.Run(15);
  // Local +z is the forward axis, so rotating it by the body's rotation gives the direction faced.
  const vec3 facing = quat::Rotate(follower->GetComponent<CoTransform>()->GetWorldRotation(), vec3(0, 0, 1));
  EXPECT_NEAR(facing.x, 1.0f, 1e-3f) << "turned as the target faces";
  EXPECT_EQ(CurrentState(controller), "CoControllerAI::Idle");
}

TEST_F(FollowerTest, YieldingIsRememberedOnlyForTheEntityItYieldsTo) {
  Entity* follower = Follower(vec3(0, 0, 0));
  Entity* other = ground.Character(vec3(3, 0, 0));
  EXPECT_FALSE(controller->IsYieldingTo(other));
  controller->YieldTo(other);
  EXPECT_FALSE(controller->IsYieldingTo(other)) << "no side step is found without obstacle avoidance";
  // The search for a side step cannot succeed in this world, so the remembered yield is written
  // directly into the controller's members.
  controller->yieldEntity.Assign(other);
  controller->yieldTick = 0;
  // Moves the world's step count away from 0, so that a refreshed tick can be told from the one
  // written above.
  ground.Run(4);
  controller->YieldTo(follower);
  EXPECT_EQ(controller->yieldTick, 0) << "another entity changes nothing";
  controller->YieldTo(other);
  EXPECT_EQ(controller->yieldTick, s32(ground.world->GetStepCount()));
  EXPECT_TRUE(controller->IsYieldingTo(other));
  EXPECT_FALSE(controller->IsYieldingTo(follower));
}

TEST_F(FollowerTest, ScriptFunctionsIgnoreBadArguments) {
  Entity* follower = Follower(vec3(2, 0, 0));
  Entity* plain = ground.Character(vec3(-3, 0, 0));
  lua_State* state = locomotiontest::OpenGameScriptState();
  lua_pushlightuserdata(state, follower);
  lua_setglobal(state, "f");
  lua_pushlightuserdata(state, leader);
  lua_setglobal(state, "l");
  lua_pushlightuserdata(state, plain);
  lua_setglobal(state, "p");
  // The calls pass too few or too many arguments, a number or boolean where an entity belongs, or
  // an entity without a follower controller. The last one is well formed, but no player is set up
  // here to follow. The leading "return" leaves any result on the stack, where it can be counted.
  const char* calls[] = {
      "return game.AIDoNothing(f)",         "return game.AIDoNothing(f, true, 1)", "return game.AIDoNothing(3, true)",
      "return game.AIDoNothing(p, true)",   "return game.PathToEntity(f)",         "return game.PathToEntity(f, 3)",
      "return game.PathToEntity(p, l)",     "return game.PathToEntity(f, l, 1)",   "return game.FollowEntity(f)",
      "return game.FollowEntity(3, l)",     "return game.FollowEntity(p, l)",      "return game.FollowEntity(f, true)",
      "return game.FollowPlayer()",         "return game.FollowPlayer(f, l)",      "return game.FollowPlayer(f)",
  };
  for (const char* call : calls) {
    // Clears the stack, so the count below belongs to this call alone.
    lua_settop(state, 0);
    ASSERT_EQ(luaL_dostring(state, call), 0) << call;
    EXPECT_EQ(lua_gettop(state), 0) << call << ": nothing returned";
    EXPECT_EQ(controller->GetLeader(), nullptr) << call;
    EXPECT_EQ(controller->GetTarget(), nullptr) << call;
    EXPECT_FALSE(controller->GetStateMachine()->IsLocked()) << call;
  }
  // Valid calls on the same objects do take effect, so the refusals above were due to the
  // arguments. The plain character, refused as a walker, is accepted as a target.
  ASSERT_EQ(luaL_dostring(state, "game.FollowEntity(f, l)"), 0);
  EXPECT_EQ(controller->GetLeader(), leader);
  ASSERT_EQ(luaL_dostring(state, "game.PathToEntity(f, p)"), 0);
  EXPECT_EQ(controller->GetTarget(), plain);
  EXPECT_EQ(controller->GetLeader(), nullptr);
  lua_close(state);
}

namespace {

// A follower that walks on its clips' root motion: the follower controller
// steers the navigation, the navigation the locomotion's move input, and
// the clips move the body.
class WalkingFollower : public locomotiontest::WalkingCharacter {
protected:
  void SetUp() override {
    WalkingCharacter::SetUp();
    InstallNavigationHooks();
    RegisterFollowerTypes();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the hooks go before the base fixture takes its
    // world apart.
    RemoveNavigationHooks();
    WalkingCharacter::TearDown();
  }
};

}  // namespace

TEST_F(WalkingFollower, AFollowerWalksAfterItsLeaderAlongTheTrailAndStopsBesideIt) {
  Entity* leader = scene->Character(vec3(0, 0.01f, 0));
  leader->AddComponentOfType(CoBreadcrumb::GetStaticType());
  CoTransform* leaderAt = leader->GetComponent<CoTransform>();
  Make(WalkStance(), vec3(0, 0.01f, -2));
  entity->AddComponentOfType(CoNavigation::GetStaticType());
  auto* controller = new CoControllerWispAI();
  entity->AddComponent(controller);
  controller->SetLeader(leader, false);

  // The leader goes 7 units along +z, then 7 along +x, at 3 units a
  // second; the follower is to come round the corner, not cut across it.
  const vec3 corner(0, 0, 7);
  f32 nearestToCorner = 1e9f;
  // Nine seconds are 270 ticks. The leader needs 140 of them for its 14 units and stands still for
  // the other 130, which gives the follower time to catch up.
  for (int tick = 0; tick < 30 * 9; ++tick) {
    const f32 walked = std::min(f32(tick) * 0.1f, 14.0f);
    // After 5 units the leader is at (0, 5) in x and z, after 10 units at (3, 7).
    const vec3 at = walked <= 7.0f ? vec3(0, 0, walked) : vec3(walked - 7.0f, 0, 7);
    // The height is kept from the leader's own transform, so only the ground position is scripted.
    leaderAt->SetWorldPosition(vec3(at.x, leaderAt->GetWorldPosition().y, at.z));
    Run(1);
    nearestToCorner = std::min(nearestToCorner, locomotiontest::Flat(Position() - corner));
  }
  const f32 gap = locomotiontest::Flat(leaderAt->GetWorldPosition() - Position());
  EXPECT_LT(nearestToCorner, 1.0f) << "walked round the trail's corner";
  EXPECT_LT(gap, 2.0f) << "caught up";
  EXPECT_GT(gap, 0.5f) << "stops short of the leader";
  EXPECT_EQ(controller->GetTeleportCount(), 0u) << "walked all the way";
}
