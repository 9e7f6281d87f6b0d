/*
 * Lets battle scripts steer followers. Each binding checks its argument count, turns its arguments
 * into entities and calls FollowEntity or PathToEntity, which look up the follower's
 * CoControllerAI and give it a leader or a target. Their bool result is dropped in the bindings,
 * so a script can't tell that a follower had no controller.
 */
#include "game/battle/battle_movement_script.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "game/player/co_controller_ai.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"

namespace {

CoControllerAI* FollowerOf(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoControllerAI>() : nullptr;
}

// The cast down to Entity relies on LuaToEntity being asked for that type.
Entity* EntityArgument(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

int ScriptPathToEntity(lua_State* state) {
  // Returning 0 tells Lua that no results were pushed.
  if (lua_gettop(state) != 2) return 0;
  Entity* target = EntityArgument(state, 2);
  // Only the target needs a check here: FollowerOf accepts a null follower, and PathToEntity then
  // returns false.
  if (target != nullptr) PathToEntity(EntityArgument(state, 1), target);
  return 0;
}

int ScriptFollowEntity(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* leader = EntityArgument(state, 2);
  if (leader != nullptr) FollowEntity(EntityArgument(state, 1), leader);
  return 0;
}

int ScriptFollowPlayer(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* player = GetLocalPlayerEntity();
  if (player != nullptr) FollowEntity(EntityArgument(state, 1), player);
  return 0;
}

}  // namespace

bool FollowEntity(Entity* follower, Entity* leader) {
  CoControllerAI* controller = FollowerOf(follower);
  if (controller == nullptr) return false;
  controller->SetLeader(leader, false);
  return true;
}

bool PathToEntity(Entity* follower, Entity* target) {
  CoControllerAI* controller = FollowerOf(follower);
  if (controller == nullptr) return false;
  controller->SetTarget(target);
  return true;
}

void RegisterBattleMovementScriptBindings() {
  // Keeps a second call from appending the same three names again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterFollowerTypes();
  g_gameScriptBindings.Append("PathToEntity", &ScriptPathToEntity);
  g_gameScriptBindings.Append("FollowEntity", &ScriptFollowEntity);
  g_gameScriptBindings.Append("FollowPlayer", &ScriptFollowPlayer);
}
