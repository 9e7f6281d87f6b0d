/*
 * Checks a character's locomotion component at three levels: alone, for its defaults and the
 * limits its attribute setters keep; in a small physics world, for parking, waking and falling;
 * and through Lua, for the top speed override. The two helpers turn an attribute name into a typed
 * accessor and a script call into a count of its results. World tests follow one order: create the
 * character, add the component, step the scene, then read the component and its body. Script tests
 * compare component state before and after a call, since a refused call raises no error.
 */
#include "game/player/locomotion/co_locomotion_character.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/state_machine.h"
#include "tests/game/player/locomotion/locomotion_script_state.h"
#include "tests/game/player/locomotion/locomotion_world.h"

using locomotiontest::LocomotionWorld;

namespace {

// The downcast is unchecked, so the name must belong to an f32 attribute. An unknown name comes
// back as null, which callers have to test before use.
TypedAttribute<f32>* CharacterFloat(const char* name) {
  Attribute* attribute = FindAttribute(Name::Intern(name), *CoLocomotionCharacter::GetAttributes());
  return static_cast<TypedAttribute<f32>*>(attribute);
}

// Counts results as the growth of the Lua stack, so earlier values on it do not matter. A call
// that fails to compile or raises gives -1, which keeps it apart from a function that returns
// nothing and gives 0.
int ResultCount(lua_State* state, const std::string& call) {
  const int top = lua_gettop(state);
  if (luaL_dostring(state, ("return " + call).c_str()) != 0) return -1;
  const int n = lua_gettop(state) - top;
  lua_settop(state, top);
  return n;
}

}  // namespace

TEST(CoLocomotionCharacter, StartsWithItsOwnTurnRateAndStoppingMultiplierAndClampsTheTurningAngles) {
  CoLocomotionCharacter character;
  EXPECT_EQ(character.MaxAngularVelocity, 750.0f);
  EXPECT_EQ(character.DecelerationMultiplier, 0.125f);
  EXPECT_EQ(character.GetDefaultRequestKind(kLOCO_Facing), kLOCOREQ_Self);
  EXPECT_EQ(character.GetDefaultRequestKind(kLOCO_HeadLook), kLOCOREQ_None);
  EXPECT_NEAR(character.GetMaxMovingTurnAngle(), 60.0f, 1e-3f);
  EXPECT_NEAR(character.GetMaxMovementAngle(), 60.0f, 1e-3f);
  EXPECT_EQ(character.GetMinSlidingTurnAngle(), -1.0f) << "off until set";

  struct Case {
    const char* attribute;
    f32 set, get;
    bool hardTurnTest;
  };
  // Values outside a range are pulled to its edge or switch the feature off: a moving turn angle
  // of 2 becomes 5 and 400 becomes 180, a movement angle of 176 becomes 175 but -1 means 180, and
  // a sliding angle of 45 becomes 90 while 181 reads back as -1.
  const Case cases[] = {
      {"MaxMovingTurnAngle", 180.0f, 180.0f, false},
      {"MaxMovingTurnAngle", 400.0f, 180.0f, false},
      {"MaxMovingTurnAngle", 179.0f, 179.0f, true},
      {"MaxMovingTurnAngle", 2.0f, 5.0f, true},
      {"MaxMovementAngle", -1.0f, 180.0f, true},
      {"MaxMovementAngle", 176.0f, 175.0f, true},
      {"MinSlidingTurnAngle", 100.0f, 100.0f, true},
      {"MinSlidingTurnAngle", 45.0f, 90.0f, true},
      {"MinSlidingTurnAngle", 181.0f, -1.0f, true},
  };
  for (const Case& c : cases) {
    TypedAttribute<f32>* attribute = CharacterFloat(c.attribute);
    ASSERT_NE(attribute, nullptr) << c.attribute;
    // Each row starts again from 60. Otherwise the 180 of the first rows would keep the hard turn
    // test off for the rows that set a different attribute and expect it on.
    character.SetMaxMovingTurnAngle(60.0f);
    attribute->SetValue(character.AttributeBase(), c.set);
    EXPECT_NEAR(attribute->GetValue(character.AttributeBase()), c.get, 1e-2f) << c.attribute << " " << c.set;
    EXPECT_EQ(character.IsHardTurnTestEnabled(), c.hardTurnTest) << c.attribute << " " << c.set;
  }
  const Attribute* inherited = FindAttribute(Name::Intern("DecelerationMultiplier"), *CoLocomotionCharacter::GetAttributes());
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(static_cast<const TypedAttribute<f32>*>(inherited)->GetValue(character.AttributeBase()), 0.125f);
}

TEST(CoLocomotionCharacter, AnUndrivenCharacterStandingOnTheGroundParksAndAMoveInputWakesIt) {
  LocomotionWorld scene;
  CoPhysicsCharacter* body = nullptr;
  Entity* entity = scene.Character(vec3(0, 0.01f, 0), &body);
  auto* character =
      static_cast<CoLocomotionCharacter*>(entity->AddComponentOfType(CoLocomotionCharacter::GetStaticType()));
  entity->EndConstruction(false);
  EXPECT_FALSE(character->IsDriven());
  scene.Run(3);
  EXPECT_TRUE(character->IsParked());
  EXPECT_EQ(body->GetStateName(), Name::Intern("PhysStatic"));
  // The input alone is enough to wake the character: one step later the body has left PhysStatic,
  // with no explicit call to unpark it.
  character->SetMoveInput(vec3(0, 0, 1));
  scene.Run(1);
  EXPECT_FALSE(character->IsParked());
  EXPECT_EQ(body->GetStateName(), Name::Intern("PhysOnGround"));
  character->Halt();
  scene.Run(2);
  EXPECT_TRUE(character->IsParked()) << "standing still again parks it again";
}

TEST(CoLocomotionCharacter, TheTopSpeedOverrideSetsTheMaximumSpeedAndScriptsRefuseBadArguments) {
  LocomotionWorld scene;
  Entity* entity = scene.Character(vec3(0, 0.01f, 0));
  auto* character =
      static_cast<CoLocomotionCharacter*>(entity->AddComponentOfType(CoLocomotionCharacter::GetStaticType()));
  EXPECT_EQ(character->GetMaxSpeed(1.0f), 0.0f) << "without a stance to walk with: no speed of its own";
  lua_State* state = locomotiontest::OpenGameScriptState();
  lua_pushlightuserdata(state, entity);
  lua_setglobal(state, "e");
  EXPECT_EQ(ResultCount(state, "game.EnableTopSpeedOverride(e, 3)"), 0);
  EXPECT_TRUE(character->HasTopSpeedOverride());
  // The override is a speed at full throttle, so 3 at throttle 0.5 gives 1.5.
  EXPECT_FLOAT_EQ(character->GetMaxSpeed(0.5f), 1.5f);
  // The scaler starts at 1, so this leaves 0.5 and full throttle gives 3 × 0.5 = 1.5.
  character->AdjustSpeedScaler(-0.5f);
  EXPECT_FLOAT_EQ(character->GetMaxSpeed(1.0f), 1.5f) << "scaled by the speed scaler";

  // Wrong argument counts, wrong types, NaN (0/0), negative infinity (-1/0) and a number in place
  // of the entity must all return quietly. An accepted call also returns nothing, so the count
  // only proves that no error was raised; the speed read after the loop proves that the override
  // survived.
  const char* refused[] = {
      "game.EnableTopSpeedOverride(e)",           "game.EnableTopSpeedOverride(e, 1, 2)",
      "game.EnableTopSpeedOverride(e, 'fast')",   "game.EnableTopSpeedOverride(e, 0/0)",
      "game.EnableTopSpeedOverride(e, -1/0)",     "game.EnableTopSpeedOverride(42, 5)",
      "game.DisableTopSpeedOverride()",           "game.DisableTopSpeedOverride(e, 1)",
      "game.SetOverrideStance(e)",                "game.SetOverrideStance(e, 'a', 1, 2)",
      "game.SetOverrideStance(e, 5)",             "game.SetOverrideStance(e, '', 'slow')",
      "game.SetOverrideStance(e, '', 0/0)",
  };
  for (const char* call : refused) EXPECT_EQ(ResultCount(state, call), 0) << call;
  // Throttle is not limited to 1 here: 3 × 0.5 × 2 = 3.
  EXPECT_FLOAT_EQ(character->GetMaxSpeed(2.0f), 3.0f) << "the override is unchanged";
  EXPECT_EQ(ResultCount(state, "game.DisableTopSpeedOverride(e)"), 0);
  EXPECT_FALSE(character->HasTopSpeedOverride());
  EXPECT_EQ(character->GetMaxSpeed(1.0f), 0.0f);
  lua_close(state);
}

TEST(CoLocomotionCharacter, PhysicsStateChangesNoteAFallAndDetachingStopsTheCharacter) {
  LocomotionWorld scene;
  CoPhysicsCharacter* body = nullptr;
  Entity* entity = scene.Character(vec3(0, 5, 0), &body);
  body->InitialState = Name::Intern("PhysFalling", kNAME_Copy);
  auto* character =
      static_cast<CoLocomotionCharacter*>(entity->AddComponentOfType(CoLocomotionCharacter::GetStaticType()));
  // No step runs between the state change and the check, so the component must report the fall as
  // soon as the body's state is set.
  body->GetStateMachine()->SetState(Name::Intern("PhysFalling"));
  EXPECT_TRUE(character->IsPhysicsFalling());
  scene.Run(60);
  EXPECT_FALSE(character->IsPhysicsFalling()) << "landed";
  entity->DestroyComponent(character);
  FlushDestroyedComponents();
  EXPECT_EQ(entity->GetComponent<CoLocomotionCharacter>(), nullptr);
}
