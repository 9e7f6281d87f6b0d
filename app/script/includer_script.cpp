/*
 * Adds one function to the shared game binding table; a call resolves the entity, looks up its
 * CoIncluder and writes that component's Active flag in place.
 */
#include "app/script/includer_script.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "render/environment/co_includer.h"

namespace {

// game.EnableIncluder(entity, enabled)
int EnableIncluder(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  auto* includer = static_cast<CoIncluder*>(entity->GetComponentOfType(CoIncluder::GetStaticType()));
  // Lua counts only nil and false as false, so a script passing 0 switches the includer on.
  if (includer != nullptr) includer->Active = lua_toboolean(state, 2) != 0;
  return 0;
}

}  // namespace

void RegisterIncluderScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoIncluder::GetStaticType();
  g_gameScriptBindings.Append("EnableIncluder", &EnableIncluder);
}
