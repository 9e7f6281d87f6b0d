// The "game" script functions of the locomotion components.
#include "game/player/locomotion/co_locomotion.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "anim/resource/stance.h"
#include "app/script/script_marshalling.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "game/player/locomotion/co_locomotion_simple.h"
#include "object/script/script_binding_table.h"

namespace {

// Reads the entity from the first Lua argument and gives null both for a missing entity and for
// one without locomotion, so callers need a single check.
CoLocomotion* LocomotionArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoLocomotion>() : nullptr;
}

// The C return value is the number of results Lua receives. A wrong argument count or a missing
// entity gives the script no result, while an entity without locomotion gives 0.
int GetLocomotionSpeedScaler(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  CoLocomotion* locomotion = entity->GetComponent<CoLocomotion>();
  lua_pushnumber(state, lua_Number(locomotion != nullptr ? locomotion->GetSpeedScaler() : 0.0f));
  return 1;
}

int AdjustLocomotionSpeedScaler(lua_State* state) {
  // The type test is strict because lua_tonumber would also convert numeric strings; here a delta
  // passed as "2" is refused.
  if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TNUMBER) return 0;
  // A NaN or infinite delta is refused here, before it reaches the total.
  const f32 delta = f32(lua_tonumber(state, 2));
  if (!std::isfinite(delta)) return 0;
  if (CoLocomotion* locomotion = LocomotionArgument(state)) locomotion->AdjustSpeedScaler(delta);
  return 0;
}

// Takes the entity, a stance name and an optional blend time. Everything is validated before
// SetOverrideStance is called, so a refused call leaves the current override as it was.
int SetOverrideStance(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  CoLocomotionAnimation* locomotion = entity != nullptr ? entity->GetComponent<CoLocomotionAnimation>() : nullptr;
  // The string test also guarantees that lua_tostring below returns a pointer, which the read of
  // name[0] relies on.
  if (locomotion == nullptr || lua_type(state, 2) != LUA_TSTRING) return 0;
  // Used when the script passes two arguments. An explicit nil as the third counts as an argument
  // and is refused by the number test.
  f32 blendTime = 0.1f;
  if (count == 3) {
    if (lua_type(state, 3) != LUA_TNUMBER) return 0;
    blendTime = f32(lua_tonumber(state, 3));
    if (!std::isfinite(blendTime)) return 0;
  }
  // An empty or unknown name clears the override.
  const char* name = lua_tostring(state, 2);
  Stance* stance = name[0] != 0 ? GetStance(StanceFromName(name)) : nullptr;
  locomotion->SetOverrideStance(stance, blendTime);
  return 0;
}

// Like LocomotionArgument, but it looks for CoLocomotionCharacter, the class that holds the top
// speed override. On entities with another kind of locomotion the two override functions do
// nothing.
CoLocomotionCharacter* CharacterArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoLocomotionCharacter>() : nullptr;
}

// The speed goes to the component unchanged once it is finite: no range is applied here, and zero
// or a negative value passes through.
int EnableTopSpeedOverride(lua_State* state) {
  if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TNUMBER) return 0;
  // A NaN or infinite speed would reach the body through every move.
  const f32 speed = f32(lua_tonumber(state, 2));
  if (!std::isfinite(speed)) return 0;
  if (CoLocomotionCharacter* character = CharacterArgument(state)) character->SetTopSpeedOverride(speed);
  return 0;
}

int DisableTopSpeedOverride(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (CoLocomotionCharacter* character = CharacterArgument(state)) character->ClearTopSpeedOverride();
  return 0;
}

}  // namespace

void RegisterLocomotionScriptBindings() {
  // Guards against a second call appending the same names to the shared binding table again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Entities cache their locomotion only when the classes are known before
  // the first entity looks one up.
  CoLocomotion::GetStaticType();
  // These calls are made for their side effect of creating the type records; the returned pointers
  // are not needed.
  CoLocomotionSimple::GetStaticType();
  CoLocomotionAnimation::GetStaticType();
  CoLocomotionSimpleAnimation::GetStaticType();
  CoLocomotionCharacter::GetStaticType();
  // The string is the name scripts call, and the function beside it follows Lua's C calling
  // convention.
  g_gameScriptBindings.Append("GetLocomotionSpeedScaler", &GetLocomotionSpeedScaler);
  g_gameScriptBindings.Append("AdjustLocomotionSpeedScaler", &AdjustLocomotionSpeedScaler);
  g_gameScriptBindings.Append("SetOverrideStance", &SetOverrideStance);
  g_gameScriptBindings.Append("EnableTopSpeedOverride", &EnableTopSpeedOverride);
  g_gameScriptBindings.Append("DisableTopSpeedOverride", &DisableTopSpeedOverride);
}
