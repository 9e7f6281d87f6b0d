// The "game" script functions of the locomotion components.
#include "game/player/locomotion/co_locomotion.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "object/script/script_binding_table.h"

namespace {

CoLocomotion* LocomotionArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoLocomotion>() : nullptr;
}

int GetLocomotionSpeedScaler(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  CoLocomotion* locomotion = entity->GetComponent<CoLocomotion>();
  lua_pushnumber(state, lua_Number(locomotion != nullptr ? locomotion->GetSpeedScaler() : 0.0f));
  return 1;
}

int AdjustLocomotionSpeedScaler(lua_State* state) {
  if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TNUMBER) return 0;
  // A NaN or infinite delta is refused here, before it reaches the total.
  const f32 delta = f32(lua_tonumber(state, 2));
  if (!std::isfinite(delta)) return 0;
  if (CoLocomotion* locomotion = LocomotionArgument(state)) locomotion->AdjustSpeedScaler(delta);
  return 0;
}

}  // namespace

void RegisterLocomotionScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Entities cache their locomotion only when the classes are known before
  // the first entity looks one up.
  CoLocomotion::GetStaticType();
  g_gameScriptBindings.Append("GetLocomotionSpeedScaler", &GetLocomotionSpeedScaler);
  g_gameScriptBindings.Append("AdjustLocomotionSpeedScaler", &AdjustLocomotionSpeedScaler);
}
