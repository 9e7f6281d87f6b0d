/*
 * Both switches share one reader that turns the single argument into the entity's CoEffect, and
 * they call SetEnabled only when the state really differs, so a repeated call does nothing. A
 * static flag keeps registration to one pass.
 */
#include "game/script/effect_script.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "effects/co_effect.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"

namespace {

CoEffect* EffectArgument(lua_State* state) {
  if (lua_gettop(state) != 1) return nullptr;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoEffect>() : nullptr;
}

int StopEffect(lua_State* state) {
  CoEffect* effect = EffectArgument(state);
  if (effect != nullptr && effect->IsEnabled()) effect->SetEnabled(false);
  return 0;
}

int StartEffect(lua_State* state) {
  CoEffect* effect = EffectArgument(state);
  if (effect != nullptr && !effect->IsEnabled()) effect->SetEnabled(true);
  return 0;
}

}  // namespace

void RegisterEffectScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Touches the class before the functions are appended, so it is known by the time a script looks
  // the component up.
  CoEffect::GetStaticType();
  g_gameScriptBindings.Append("StopEffect", &StopEffect);
  g_gameScriptBindings.Append("StartEffect", &StartEffect);
}
