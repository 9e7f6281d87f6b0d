/*
 * Lets scripts switch an entity's ambient animator on or off: one bound function resolves the
 * entity and its component, and the registration function appends it to the game table.
 */
#include "game/script/ambient_animator_script.h"

#include <lua.h>

#include "app/script/script_marshalling.h"
#include "nav/actions/co_ambient_animator.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"

namespace {

int EnableAmbientAnimator(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  // A null entity and a missing component end in the same null check, so SetEnabled needs no
  // other.
  CoAmbientAnimator* animator = entity != nullptr ? entity->GetComponent<CoAmbientAnimator>() : nullptr;
  if (animator == nullptr) return 0;
  animator->SetEnabled(lua_toboolean(state, 2) != 0);
  return 0;
}

}  // namespace

void RegisterAmbientAnimatorScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("EnableAmbientAnimator", &EnableAmbientAnimator);
}
