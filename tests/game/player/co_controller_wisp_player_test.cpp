/*
 * Drives a player's controller in a small simulated world and checks the states it enters and what
 * it does to other components. The fixture places the player at the origin; tests then call the
 * controller directly, go through Lua functions or step the world, and read back the current
 * state's name and the controller's fields. Abilities, interactions and teleports are followed
 * into the components they touch, such as ability targets, chests, voices and cameras. Inventory
 * hooks, the input gateway, the camera manager and the out-of-memory handler live outside the
 * fixture's objects, so they are put back before another test can meet them. One test steps a
 * monster encounter alone, with no world.
 */
#include "game/player/co_controller_wisp_player.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "app/input/virtual_gamepad.h"
#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "core/memory/memory.h"
#include "game/battle/co_monster_encounter.h"
#include "game/interaction/co_ability_target.h"
#include "game/interaction/co_camera_interest.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/co_treasure.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_simple.h"
#include "object/entity/co_transform.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/state_machine.h"
#include "physics/physics_tile_client.h"
#include "tests/game/player/locomotion/locomotion_script_state.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

// Gives the type name of the current state, or "none" when the machine has no current state, so a
// failed comparison prints readable names instead of pointers.
std::string WispState(Component* component) {
  KW::State* state = component->GetStateMachine()->GetCurrentState();
  return state != nullptr ? std::string(state->GetType()->Name.Text()) : "none";
}

// Counts deliveries and ignores the pad's content, which is enough to tell which listeners are
// still in the controller's list.
class CountingListener : public PlayerInputListener {
public:
  void HandlePlayerInput(const VirtualGamepad&) override { ++calls; }
  int calls = 0;
};

// GoogleTest builds a new fixture for each test, so the world, the player and the controller start
// fresh every time.
class WispPlayerTest : public ::testing::Test {
public:
  void SetUp() override {
    // Read before the test body can install other hooks; reading them later would make TearDown
    // restore the wrong set.
    savedHooks = GetInventoryHooks();
    // The script test finds its functions in the global "game" table, so the bindings are
    // registered before that test opens its Lua state.
    RegisterWispPlayerScriptBindings();
    player = ground.Character(vec3(0, 0, 0));
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
  }
  // A test that installs the controller's inventory hooks leaves the
  // others the hooks they found.
  void TearDown() override { SetInventoryHooks(savedHooks); }
  InventoryHooks savedHooks;
  // An interactive character at `at` that answers anyone from up to 10
  // units.
  Entity* Target(const vec3& at) {
    Entity* entity = ground.Character(at);
    auto* interaction = static_cast<CoInteraction*>(entity->AddComponentOfType(CoInteraction::GetStaticType()));
    interaction->SetInteractionDistance(10.0f);
    interaction->AllowEnemy = true;
    return entity;
  }
  // Needs a CoTransform on the entity; the lookup is dereferenced without a null check.
  vec3 At(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }

  // Owns the world and physics that the two pointers below depend on. The fixture itself never
  // deletes the player or the controller.
  LocomotionWorld ground;
  Entity* player = nullptr;
  CoControllerWispPlayer* controller = nullptr;
};

}  // namespace

TEST_F(WispPlayerTest, StatesAreRegisteredInOrderWithMovingCurrentAndALocomotionGetsTheFacingRequest) {
  const char* expected[] = {"CoControllerWispPlayer::Moving",        "CoControllerWispPlayer::Interacting",
                            "CoControllerWispPlayer::ZuzirezChange", "CoControllerWispPlayer::DoNothing",
                            "CoControllerWispPlayer::EyeAbility",    "CoControllerWispPlayer::LureAbility"};
  // The order matters as well as the set: the checks below use index 0 for Moving and index 5 for
  // LureAbility.
  const Array<KW::State*>& states = controller->GetStateMachine()->GetStates();
  ASSERT_EQ(states.Count(), 6u);
  for (u32 i = 0; i < 6; ++i) EXPECT_STREQ(states[i]->GetType()->Name.Text(), expected[i]);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Moving");
  EXPECT_TRUE(IsA(states[5]->GetType(), states[0]->GetType())) << "the powers derive from Moving";
  EXPECT_TRUE(controller->GetFirstFlag());
  EXPECT_EQ(controller->GetCutsceneStateName(), Name::Intern("CoControllerWispPlayer::DoNothing"));
  // DoNothing is the cutscene state itself. When it is also stored as the state to return to, the
  // getter answers Moving instead, so the player does not stay in DoNothing after the cutscene.
  controller->PostCutsceneState = Name::Intern("CoControllerWispPlayer::DoNothing");
  EXPECT_EQ(controller->GetPostCutsceneStateName(), Name::Intern("CoControllerWispPlayer::Moving"));

  // The locomotion is added after the controller, so the facing request has to be made for a
  // component that arrives late. A negative index would mean that no request was made.
  auto* locomotion = static_cast<CoLocomotion*>(player->AddComponentOfType(CoLocomotionSimple::GetStaticType()));
  ASSERT_GE(controller->facingRequest, 0);
  const LocomotionRequest* facing = locomotion->GetRequest(controller->facingRequest);
  ASSERT_NE(facing, nullptr);
  EXPECT_EQ(facing->kind, kLOCOREQ_Self);
  EXPECT_EQ(facing->priority, 3);
  EXPECT_EQ(facing->channels, 4);
}

TEST_F(WispPlayerTest, InteractionTargetIsTheBestScoredCandidateInFrontWithinTheHeightBand) {
  struct Case {
    const char* what;
    vec3 first;
    vec3 second;
    int expected;  // 0 none, 1 first, 2 second
  };
  // A second target at z = 50 lies beyond the candidates' limit of 10, so it cannot win and the
  // row tests the first one alone. In the equal-distance row, (2, 0, 2) has length sqrt(8) =
  // 2.828427, the same as the target straight ahead, so just the angle differs. In the last row
  // the two positions mirror each other, which makes both distance and angle equal, and list order
  // decides.
  const Case cases[] = {
      {"3.6 above is ignored", vec3(0, 3.6f, 2), vec3(0, 0, 50), 0},
      {"exactly 3.5 above is considered", vec3(0, 3.5f, 2), vec3(0, 0, 50), 1},
      {"1.1 below is ignored", vec3(0, -1.1f, 2), vec3(0, 0, 50), 0},
      {"exactly 1.0 below is considered", vec3(0, -1.0f, 2), vec3(0, 0, 50), 1},
      {"behind is never chosen however close", vec3(0, 0, -0.5f), vec3(0, 0, 50), 0},
      {"at equal distance the one more in front wins", vec3(2, 0, 2), vec3(0, 0, 2.828427f), 2},
      {"the nearer of two straight ahead wins", vec3(0, 0, 5), vec3(0, 0, 2), 2},
      {"equal scores keep the first", vec3(1, 0, 2), vec3(-1, 0, 2), 1},
  };
  for (const Case& c : cases) {
    Entity* first = Target(c.first);
    Entity* second = Target(c.second);
    Array<InteractionCandidate> candidates;
    // The list order is first, then second, which the row about equal scores depends on.
    for (Entity* entity : {first, second}) {
      InteractionCandidate candidate;
      candidate.entity.Assign(entity);
      candidate.limit = 10.0f;
      candidates.PushBack(candidate);
    }
    // The player stands at the origin and the direction passed is +z, so a positive z in the table
    // means in front and a negative one behind.
    Entity* found = controller->FindInteractionTarget(candidates, vec3(0, 0, 1), false, false);
    Entity* expected = c.expected == 0 ? nullptr : c.expected == 1 ? first : second;
    EXPECT_EQ(found, expected) << c.what;
    // Deletion is queued and then flushed, so this row's pair is gone from the world before the
    // next row places its own.
    first->QueueDelete();
    second->QueueDelete();
    ground.world->FlushDeletions();
  }
}

TEST_F(WispPlayerTest, EveryPowerRemovalKeepsTheStanceOffForASixthOfASecond) {
  controller->StartZuzirezPower();
  EXPECT_TRUE(controller->costumePowerActive);
  EXPECT_TRUE(controller->powerStanceApplied);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Moving") << "no costume: no power state";

  // Ending the power clears both the active flag and the stance and starts the cooldown in the
  // same call.
  controller->EndZuzirezPower(true);
  EXPECT_FALSE(controller->costumePowerActive);
  EXPECT_FALSE(controller->powerStanceApplied);
  EXPECT_FLOAT_EQ(controller->powerCooldown, CoControllerWispPlayer::kPowerCooldown);

  // Starting again during the cooldown sets the active flag at once, but the stance has to wait.
  // The two flags can therefore differ, and code that reads one must not assume the other.
  controller->StartZuzirezPower();
  EXPECT_TRUE(controller->costumePowerActive);
  EXPECT_FALSE(controller->powerStanceApplied) << "still cooling down";
  // With a cooldown of a sixth of a second, this update leaves about 0.067 s, so the explicit
  // ApplyPowerStance below still has no effect. The second 0.1 s overshoots the rest, and the
  // value must stop at 0 rather than go negative.
  controller->Update(0.1f);
  controller->ApplyPowerStance();
  EXPECT_FALSE(controller->powerStanceApplied);
  controller->Update(0.1f);
  EXPECT_FLOAT_EQ(controller->powerCooldown, 0.0f);
  ground.Run(1);
  EXPECT_TRUE(controller->powerStanceApplied) << "Moving applies it again once cooled down";
  EXPECT_TRUE(controller->CanEndZuzirezPower()) << "no power-required volume";
}

// Adding null or a listener that is already present changes nothing, so five calls leave three
// entries. Removing the first of [a, b, c] moves c into its slot and gives [c, b]; callers cannot
// rely on the order of registration after a removal.
TEST_F(WispPlayerTest, InputListenersAreKeptOnceAndRemovedBySwappingInTheLast) {
  CountingListener a, b, c;
  controller->AddInputListener(&a);
  controller->AddInputListener(nullptr);
  controller->AddInputListener(&a);
  controller->AddInputListener(&b);
  controller->AddInputListener(&c);
  ASSERT_EQ(controller->GetInputListeners().Count(), 3u);
  controller->RemoveInputListener(&a);
  ASSERT_EQ(controller->GetInputListeners().Count(), 2u);
  EXPECT_EQ(controller->GetInputListeners()[0], &c);
  EXPECT_EQ(controller->GetInputListeners()[1], &b);

  VirtualGamepad pad;
  KW::State* state = controller->GetStateMachine()->GetCurrentState();
  // Input enters through the current state, which passes it on to the controller's listeners. The
  // cast is unchecked and relies on the controller's states deriving from BaseState.
  static_cast<CoController::BaseState*>(state)->HandleInput(pad);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(c.calls, 1);
}

TEST_F(WispPlayerTest, AnInteractionLocksTheControllerInInteractingUntilItEnds) {
  Entity* target = Target(vec3(0, 0, 1));
  Entity* monster = ground.Character(vec3(5, 0, 5));
  auto* encounter =
      static_cast<CoMonsterEncounter*>(monster->AddComponentOfType(CoMonsterEncounter::GetStaticType()));
  controller->BeginInteraction(target);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Interacting");
  // While the interaction lasts the machine is locked, so a request for another state is dropped
  // rather than carried out later: after EndInteraction the state is Moving, not DoNothing.
  controller->GetStateMachine()->SetState(Name::Intern("CoControllerWispPlayer::DoNothing"));
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Interacting") << "locked";
  (void)encounter;
  controller->EndInteraction(target);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Moving");
  EXPECT_FALSE(controller->GetStateMachine()->IsLocked());
}

TEST_F(WispPlayerTest, ScriptFunctionsCheckTheirArgumentsAndSwitchTheFlags) {
  lua_State* state = locomotiontest::OpenGameScriptState();
  Entity* stranger = ground.Character(vec3(3, 0, 0));
  // Calls game.<name> with the entities first, then flagCount copies of the flag, then the
  // numbers; a null entity is passed as nil. Returns how many values the function gave back and
  // leaves them on the Lua stack, so the caller can read the last one at index -1 until the next
  // call.
  auto call = [&](const char* name, std::vector<Entity*> entities, std::vector<double> numbers, bool flag,
                  int flagCount) {
    // Drops the results of the previous call; without this the count returned at the end would
    // include them.
    lua_settop(state, 0);
    lua_getglobal(state, "game");
    lua_getfield(state, -1, name);
    int args = 0;
    for (Entity* entity : entities) {
      if (entity != nullptr)
        lua_pushlightuserdata(state, entity);
      else
        lua_pushnil(state);
      ++args;
    }
    // With a flagCount of 0 no boolean is pushed and the flag argument has no effect, which is how
    // the calls with too few arguments are made.
    for (int i = 0; i < flagCount; ++i, ++args) lua_pushboolean(state, flag ? 1 : 0);
    for (double number : numbers) {
      lua_pushnumber(state, number);
      ++args;
    }
    // LUA_MULTRET keeps all results, so a function that returns nothing can be told apart from one
    // that returns false or nil.
    EXPECT_EQ(lua_pcall(state, args, LUA_MULTRET, 0), 0) << name;
    // lua_pcall removes the function and its arguments, but the "game" table stays at the bottom
    // of the stack, so it is subtracted from the count.
    return lua_gettop(state) - 1;
  };

  struct Case {
    const char* name;
    // A pointer to member lets one loop check a different flag of the same controller in each row.
    bool CoControllerWispPlayer::*flag;
    bool initial;
  };
  const Case cases[] = {
      {"SetZuzirezChangeAllowed", &CoControllerWispPlayer::costumeChangeAllowed, true},
      {"SetNotebookAllowed", &CoControllerWispPlayer::notebookAllowed, true},
      {"SetPlayerMovementAllowed", &CoControllerWispPlayer::movementAllowed, true},
      {"SetONLYPlayerZuzirezChangeAllowed", &CoControllerWispPlayer::costumeChangeOnly, false},
      {"SetPlayerPailBashAllowed", &CoControllerWispPlayer::pailBashAllowed, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controller->*c.flag, c.initial) << c.name;
    call(c.name, {player}, {}, !c.initial, 0);
    EXPECT_EQ(controller->*c.flag, c.initial) << c.name << ": one argument does nothing";
    // The stranger has no controller; this call must merely finish without a script error. The
    // player's call after it is the one that switches the flag.
    call(c.name, {stranger}, {}, !c.initial, 1);
    call(c.name, {player}, {}, !c.initial, 1);
    EXPECT_EQ(controller->*c.flag, !c.initial) << c.name;
    // Puts the flag back to its initial value, so the teleport checks below run with the
    // controller's defaults.
    call(c.name, {player}, {}, c.initial, 1);
  }

  EXPECT_EQ(call("IsPlayerZuzirezPowerActive", {stranger, nullptr}, {}, false, 0), 0) << "no controller: nothing";
  // A player with a controller but no inventory still gets one result, false, whereas an entity
  // without a controller gets none.
  EXPECT_EQ(call("IsPlayerZuzirezPowerActive", {player, nullptr}, {}, false, 0), 1);
  EXPECT_FALSE(lua_toboolean(state, -1)) << "no inventory";

  // Two arguments: to the reference's position and heading.
  Entity* reference = ground.Character(vec3(4, 0, 6));
  // A turn of 90 degrees about y takes the forward axis (0, 0, 1) to (1, 0, 0), which is why
  // facing.x is expected to be 1 after the teleport.
  reference->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 90, 0)));
  call("TeleportPlayer", {player, reference}, {}, false, 0);
  EXPECT_NEAR(At(player).x, 4.0f, 1e-3f);
  EXPECT_NEAR(At(player).z, 6.0f, 1e-3f);
  EXPECT_NEAR(controller->lastTeleportPosition.x, 4.0f, 1e-3f);
  const vec3 facing = quat::Rotate(player->GetComponent<CoTransform>()->GetWorldRotation(), vec3(0, 0, 1));
  EXPECT_NEAR(facing.x, 1.0f, 1e-3f);
  // A local offset without a reference; a NaN coordinate is refused.
  call("TeleportPlayer", {player, nullptr}, {1, 0, 2}, false, 0);
  // The player stood at (4, 0, 6), turned by 90 degrees, and still lands on (1, 0, 2). The numbers
  // are thus neither added to its old position nor rotated by its heading.
  EXPECT_NEAR(At(player).x, 1.0f, 1e-3f);
  EXPECT_NEAR(At(player).z, 2.0f, 1e-3f);
  call("TeleportPlayer", {player, nullptr}, {std::nan(""), 0, 2}, false, 0);
  EXPECT_NEAR(At(player).x, 1.0f, 1e-3f) << "not moved";
  call("TeleportPlayer", {player}, {}, false, 0);
  EXPECT_NEAR(At(player).x, 1.0f, 1e-3f) << "one argument does nothing";
  lua_close(state);
}

namespace {

// Wears a costume whose power is `power`.
CoInventory* Wear(Entity* player, const char* alias, ActivePowerType power) {
  auto* inventory = static_cast<CoInventory*>(player->AddComponentOfType(CoInventory::GetStaticType()));
  Zuzirez record;
  record.ZuzirezAlias = Name::Intern(alias);
  record.Acquired = true;
  record.bHasActivePower = true;
  record.ActivePower = power;
  inventory->AddZuzirezRecord(record);
  // Equipping goes by alias, so the record has to be in the inventory first.
  inventory->EquipZuzirez(record.ZuzirezAlias);
  return inventory;
}

// Places a character that an ability can target. The range is the target's own limit and is
// separate from the reach of the player's power.
CoAbilityTarget* Creature(LocomotionWorld& ground, const vec3& at, const char* alias, f32 range) {
  Entity* entity = ground.Character(at);
  auto* target = static_cast<CoAbilityTarget*>(entity->AddComponentOfType(CoAbilityTarget::GetStaticType()));
  target->ZuzirezAlias = Name::Intern(alias);
  target->TargetableRange = range;
  return target;
}

// Needs a CoPhysicsCharacter on the target's owner. The layer comes back as a plain signed number,
// so it can be compared with literals.
s32 Layer(CoAbilityTarget* target) {
  return s32(target->GetOwner()->GetComponent<CoPhysicsCharacter>()->GetCollisionLayer());
}

}  // namespace

TEST_F(WispPlayerTest, TheLureHoldsTheNearestTargetOfTheCostumeInRangeAndLetsItGoOnExit) {
  InstallWispPlayerInventoryHooks();
  CoInventory* inventory = Wear(player, "Zuzirez_Cat", kAPT_Lure);
  ASSERT_EQ(inventory->GetEquippedZuzirezAlias(), Name::Intern("Zuzirez_Cat"));
  // Each creature but one fails a single condition. The one at 2 belongs to another costume, the
  // one at 3 exceeds its own range of 2, the one at 9 is farther than the one at 6, and the one at
  // 51 is within its own range of 100 but past the reach of the power. The nearest creature
  // overall is thus not the right answer.
  CoAbilityTarget* otherCostume = Creature(ground, vec3(2, 0, 0), "Zuzirez_Robot", 50.0f);
  CoAbilityTarget* outOfItsRange = Creature(ground, vec3(3, 0, 0), "Zuzirez_Cat", 2.0f);
  CoAbilityTarget* nearest = Creature(ground, vec3(6, 0, 0), "Zuzirez_Cat", 50.0f);
  CoAbilityTarget* farther = Creature(ground, vec3(9, 0, 0), "Zuzirez_Cat", 50.0f);
  CoAbilityTarget* beyondFifty = Creature(ground, vec3(0, 0, 51), "Zuzirez_Cat", 100.0f);
  auto* encounter = static_cast<CoMonsterEncounter*>(
      nearest->GetOwner()->AddComponentOfType(CoMonsterEncounter::GetStaticType()));
  const s32 layerBefore = Layer(nearest);
  // Guards the later check: if the creature began on layer 15, finding it there would not show
  // that the lure had moved it.
  ASSERT_NE(layerBefore, 15);

  controller->StartZuzirezPower();
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::LureAbility");
  ground.Run(1);
  EXPECT_TRUE(nearest->IsTargeted());
  for (CoAbilityTarget* other : {otherCostume, outOfItsRange, farther, beyondFifty})
    EXPECT_FALSE(other->IsTargeted());
  EXPECT_EQ(Layer(nearest), 15) << "held on the interactible layer";
  EXPECT_TRUE(encounter->IsInTruce());

  // The state is changed directly, without EndZuzirezPower, to show that leaving the state is
  // enough to release the target, restore its layer, clear the active flag and start the cooldown.
  controller->GetStateMachine()->SetState(Name::Intern("CoControllerWispPlayer::Moving"));
  EXPECT_FALSE(nearest->IsTargeted());
  EXPECT_EQ(Layer(nearest), layerBefore) << "its own layer back";
  EXPECT_FALSE(controller->costumePowerActive);
  EXPECT_GT(controller->powerCooldown, 0.0f);
}

TEST_F(WispPlayerTest, TheEyePowerZoomsForTransitionAndHoldTimeThenReturnsToMoving) {
  Wear(player, "Zuzirez_Owl", kAPT_Eye);
  // The two times add up to 1 s in the state. The runs below lie on either side of it: 25 steps
  // end before 1 s and 35 steps after it.
  controller->EyeAbilityTransitionToZoomTime = 0.5f;
  controller->EyeAbilityZoomTime = 0.5f;
  controller->StartZuzirezPower();
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::EyeAbility");
  ground.Run(25);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::EyeAbility") << "before 1 s";
  ground.Run(10);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Moving");
  // Unlike the lure, whose exit clears this flag, the eye power leaves it set when its time runs
  // out. Being back in Moving therefore does not imply that the power has ended.
  EXPECT_TRUE(controller->costumePowerActive) << "until Moving sees the button released";
  EXPECT_FALSE(controller->powerStanceApplied);
}

TEST(MonsterEncounterTruce, ATruceHoldsTheMonsterPassiveForItsTimeThenItIsIdleAgain) {
  CoMonsterEncounter encounter;
  // The encounter has no entity here, so the test makes the attach call itself; the idle state is
  // expected right after it.
  encounter.OnAttached();
  ASSERT_TRUE(encounter.IsIdle());
  encounter.SetTruceTime(1.0f);
  EXPECT_TRUE(encounter.IsInTruce());
  EXPECT_TRUE(encounter.IsPassive()) << "a truce is a kind of passive";
  // 0.6 s is short of the 1 s truce; the next 0.5 s brings the total to 1.1 s and ends it. The
  // machine is stepped by hand because no world drives it.
  encounter.GetStateMachine()->Update(0.6f);
  EXPECT_TRUE(encounter.IsInTruce());
  encounter.GetStateMachine()->Update(0.5f);
  EXPECT_TRUE(encounter.IsIdle());
}

TEST_F(WispPlayerTest, AChestOpensOnceAndEndsThePlayersInteraction) {
  Entity* chest = ground.Character(vec3(0, 0, 1));
  auto* treasure = static_cast<CoTreasure*>(chest->AddComponentOfType(CoTreasure::GetStaticType()));
  EXPECT_EQ(treasure->HUDAnimationName, Name::Intern("Pickup"));
  EXPECT_FALSE(treasure->CanInteract(player, 1.0f, true)) << "never by a hit";
  ASSERT_TRUE(treasure->CanInteract(player, 1.0f, false));
  // The chest starts the interaction on the player's controller, and one world step later it has
  // opened, dropped its interactor and released the player. The test never calls EndInteraction
  // itself.
  treasure->Interact(player);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Interacting");
  ground.Run(1);
  EXPECT_TRUE(treasure->IsOpened());
  EXPECT_EQ(treasure->GetInteractor(), nullptr);
  EXPECT_EQ(WispState(controller), "CoControllerWispPlayer::Moving");
  // Gives the chest time to settle, so the refusal is shown to last and not just to cover the
  // moment of opening.
  ground.Run(40);
  EXPECT_FALSE(treasure->CanInteract(player, 1.0f, false)) << "opened for good";
}

TEST_F(WispPlayerTest, CameraInterestKeepsTheNarrowestWishOfTheSpheresInRange) {
  struct Case {
    const char* what;
    std::vector<vec3> spheres;  // each with a 10 degree lens, radii 1.5 and 9
    f32 expected;               // < 0: narrower than the profile, wider than 10
  };
  // The player is at the origin, so a sphere's distance is its length: 9.5 is outside the radius
  // of 9, 1 is inside the radius of 1.5, and 5 lies between. In the last row the sphere at 5 asks
  // for something wider than 10 and the one at 1 asks for 10, so the result is 10.
  const Case cases[] = {
      {"no sphere: the profile's lens", {}, 45.0f},
      {"out of range: the profile's lens", {vec3(0, 0, 9.5f)}, 45.0f},
      {"inside the inner radius: the sphere's lens", {vec3(0, 0, 1)}, 10.0f},
      {"between the radii: in between", {vec3(0, 0, 5)}, -1.0f},
      {"the narrowest of two wins", {vec3(0, 0, 5), vec3(1, 0, 0)}, 10.0f},
  };
  for (const Case& c : cases) {
    // The manager is created and destroyed in every row, so no camera or lens carries over from
    // the previous one.
    CameraManager* cameras = CameraManager::Create();
    ASSERT_NE(cameras, nullptr);
    // Registration comes first because the viewer's stack is looked up and dereferenced a few
    // lines below.
    cameras->RegisterViewer(player);
    Entity* cameraEntity = new Entity();
    cameraEntity->SetWorld(ground.world.get());
    cameraEntity->AddComponent(static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject()));
    auto* camera =
        static_cast<CoGameCameraController*>(cameraEntity->AddComponentOfType(CoGameCameraController::GetStaticType()));
    cameras->FindViewerStack(player)->slots[0].camera.Assign(cameraEntity);
    cameras->FindViewerStack(player)->slots[0].enabled = true;
    // The settings live for this loop pass and are handed over by address, so the profile is
    // deactivated before the pass ends.
    CameraSettings settings;
    s32 profile = CoGameCameraController::ActivateProfile(&settings, camera, 0, player, true);
    ASSERT_GE(profile, 0);
    std::vector<Entity*> spheres;
    for (const vec3& at : c.spheres) {
      Entity* sphere = ground.Character(at);
      auto* interest = static_cast<CoCameraInterest*>(sphere->AddComponentOfType(CoCameraInterest::GetStaticType()));
      // Clears the offset so that the sphere is centred on its entity and the distances in the
      // table hold exactly.
      interest->PositionOffset = vec3(0, 0, 0);
      spheres.push_back(sphere);
    }
    // A single controller update is enough to bring the wish of the spheres into the camera's base
    // field of view.
    controller->Update(1.0f / 30.0f);
    if (c.expected > 0.0f) {
      EXPECT_NEAR(camera->baseFieldOfView, c.expected, 1e-3f) << c.what;
    } else {
      EXPECT_GT(camera->baseFieldOfView, 10.0f) << c.what;
      EXPECT_LT(camera->baseFieldOfView, 45.0f) << c.what;
    }
    // The profile is released while its camera still exists; then the entities are deleted, and
    // the manager goes last.
    CoGameCameraController::DeactivateProfile(camera, &profile);
    for (Entity* sphere : spheres) sphere->QueueDelete();
    cameraEntity->QueueDelete();
    ground.world->FlushDeletions();
    CameraManager::Destroy();
  }
}

namespace {

// A tile manager stand-in that notes, when the teleport moves the viewer,
// what the earlier steps have done, and releases an entity as streaming
// tiles out would.
class RecordingTiles : public PhysicsTileClient {
public:
  void SetViewerPosition(const vec3& position) override {
    ++calls;
    viewer = position;
    // The state is sampled during the call because it cannot be seen afterwards: by the time the
    // teleport returns, the body is back in the world.
    auto* body = player->GetComponent<CoPhysicsCharacter>();
    bodyInWorld = body->IsBodyInWorld();
    // An EntityRef reads as null once its entity has been deleted, which is how a flush is
    // detected here and after the teleport.
    earlierDeletionDone = queuedBefore.Get() == nullptr;
    voiceStopped = voice->IsChatterStopped() && !voice->IsPlayingSequence();
    if (Entity* entity = releasedHere.Get()) entity->QueueDelete();
  }
  // Local and world space coincide, so the positions in the test need no conversion.
  vec3 WorldToLocal(const vec3& position) const override { return position; }
  vec3 LocalToWorld(const vec3& position) const override { return position; }
  bool IsBoxInsideWorld(const vec3&, const vec3&) const override { return true; }
  void TrackObject(btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {}
  void SleepEntity(Entity*, btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {}
  bool UntrackObject(const void*) override { return false; }
  bool CheckTrackedObjects(btCollisionObject*) override { return false; }

  Entity* player = nullptr;
  CoVoice* voice = nullptr;
  EntityRef queuedBefore;
  EntityRef releasedHere;
  int calls = 0;
  vec3 viewer{0, 0, 0};
  // Starts at the value the test rejects, as does voiceStopped, so a teleport that never reached
  // the tile client could not pass by default.
  bool bodyInWorld = true;
  bool earlierDeletionDone = false;
  bool voiceStopped = false;
};

// The gateway of a session inside or between game-world steps.
class SteppingGateway : public InputGatewayHooks {
public:
  // A non-zero value means that a step is running; the teleport then has to leave queued deletions
  // alone.
  u8 GetInStepFlag() override { return inStep ? 1 : 0; }
  bool inStep = false;
};

}  // namespace

TEST_F(WispPlayerTest, ATeleportStopsTheVoiceAndMovesTheTilesWithTheBodyOutOfTheWorldFlushingOnlyBetweenSteps) {
  for (const bool inStep : {false, true}) {
    SCOPED_TRACE(inStep ? "inside a step" : "between steps");
    SteppingGateway gateway;
    gateway.inStep = inStep;
    SetInputGatewayHooks(&gateway);
    auto* voice = static_cast<CoVoice*>(player->AddComponentOfType(CoVoice::GetStaticType()));
    DialogSet greeting;
    // Gives the voice something to stop; the assertion makes sure that the set is really playing
    // before the teleport.
    ASSERT_TRUE(voice->TryPlaySet(
        voice->GetLibrary().AddSetState(RsRef<DialogSets>::kNull, &greeting, Name::Intern("Greeting")),
        Name::Intern("Greeting"), false));
    RecordingTiles tiles;
    tiles.player = player;
    tiles.voice = voice;
    Entity* earlier = ground.Character(vec3(5, 0, 5));
    Entity* streamedOut = ground.Character(vec3(-5, 0, 5));
    tiles.queuedBefore.Assign(earlier);
    tiles.releasedHere.Assign(streamedOut);
    // Queued but not flushed, so whether this entity is gone when the tiles move depends on the
    // teleport's own first flush.
    earlier->QueueDelete();
    ground.physics->SetTileClient(&tiles);
    ASSERT_TRUE(player->GetComponent<CoPhysicsCharacter>()->IsBodyInWorld());

    controller->Teleport(0.5f, vec3(3, 0, -4), quat::Identity());
    // The tile client and the gateway are locals of this pass, so both are unhooked before they go
    // out of scope.
    ground.physics->SetTileClient(nullptr);
    SetInputGatewayHooks(nullptr);

    EXPECT_EQ(tiles.calls, 1);
    EXPECT_NEAR(tiles.viewer.x, 3.0f, 1e-6f);
    EXPECT_NEAR(tiles.viewer.z, -4.0f, 1e-6f);
    EXPECT_TRUE(tiles.voiceStopped) << "the voice stops first";
    EXPECT_TRUE(voice->GetCurrentSet().IsEmpty()) << "the set it played ended";
    EXPECT_FALSE(tiles.bodyInWorld) << "the body is out while the tiles move";
    EXPECT_EQ(tiles.earlierDeletionDone, !inStep) << "deletions flushed before the tiles move";
    EXPECT_EQ(tiles.releasedHere.Get() == nullptr, !inStep) << "and again after";
    EXPECT_TRUE(player->GetComponent<CoPhysicsCharacter>()->IsBodyInWorld()) << "back at the new place";
    EXPECT_NEAR(At(player).x, 3.0f, 1e-3f);
    EXPECT_NEAR(At(player).z, -4.0f, 1e-3f);
    // Inside a step the teleport left both deletions queued; they are carried out here so the next
    // pass or the teardown does not inherit them.
    ground.world->FlushDeletions();
    player->DestroyComponent(voice);
  }
}

TEST_F(WispPlayerTest, ATeleportStopsChatterAndEndsTheSetBeingPlayed) {
  struct Case {
    const char* what;
    bool playing;
  };
  // The idle row shows that chatter is marked as stopped even when nothing was playing.
  const Case cases[] = {{"idle", false}, {"playing a set", true}};
  for (const Case& c : cases) {
    auto* voice = static_cast<CoVoice*>(player->AddComponentOfType(CoVoice::GetStaticType()));
    DialogSet set;
    DialogSetState* state = voice->GetLibrary().AddSetState(RsRef<DialogSets>::kNull, &set, Name::Intern("Chatter"));
    voice->SetChatterSet(Name::Intern("Chatter"));
    if (c.playing) voice->StartChatter();
    EXPECT_EQ(voice->IsPlayingSequence(), c.playing) << c.what;
    controller->Teleport(0.3f, vec3(1, 0, 1), quat::Identity());
    EXPECT_TRUE(voice->IsChatterStopped()) << c.what;
    EXPECT_FALSE(voice->IsPlayingSequence()) << c.what;
    EXPECT_NE(state, nullptr);
    player->DestroyComponent(voice);
    ground.world->FlushDeletions();
  }
}

TEST_F(WispPlayerTest, ASteadyLureTickSearchingTargetsOutOfReachAllocatesNothing) {
  Wear(player, "Zuzirez_Cat", kAPT_Lure);
  // The creatures stand at least 3 units away and have a range of 0, so none can be taken, and the
  // search has 16 candidates to reject in each tick.
  for (int i = 0; i < 16; ++i) Creature(ground, vec3(f32(i), 0, 3), "Zuzirez_Cat", 0.0f);
  controller->StartZuzirezPower();
  ASSERT_EQ(WispState(controller), "CoControllerWispPlayer::LureAbility");
  StateMachine* machine = controller->GetStateMachine();
  auto tick = [&] {
    controller->Update(locomotiontest::kDt);
    machine->Update(locomotiontest::kDt);
    controller->CanEndZuzirezPower();
    controller->NotifyAbilityTargets();
  };
  for (int i = 0; i < 3; ++i) tick();  // the kept lists take their size
  // Every heap request from here on fails and is counted: a list made and
  // freed within a tick shows up too.
  static int requests = 0;
  requests = 0;
  const OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  SetOutOfMemoryHandler([] { ++requests; });
  MemInjectFailures(0, 1000000);
  for (int i = 0; i < 10; ++i) tick();
  // Injection ends and the previous handler returns before the check, so the count covers the ten
  // ticks and nothing after them.
  MemInjectFailures(0, 0);
  SetOutOfMemoryHandler(previous);
  EXPECT_EQ(requests, 0);
}
