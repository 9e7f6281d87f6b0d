/*
 * Gives scripts access to navigation and to the game world's input. Points pass through
 * PathPointArg, and queries about a spot then use PathNodeAt to find the patch beneath it. Goal
 * calls go to the current session's path tracker, and region calls end in
 * AppendPendingPathRegions. The test functions share one flag and can replace the input stream of
 * the game world.
 */
#include "game/script/path_script_library.h"

#include <lua.h>

#include <cmath>

#include "app/script/script_marshalling.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/sim_gamepad_table.h"
#include "nav/co_navigation.h"
#include "nav/high_level_graph.h"
#include "nav/navigation_graph.h"
#include "nav/navigation_states.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/path_regions.h"
#include "nav/path_requests.h"
#include "nav/path_tracker.h"
#include "nav/tile_nav_data.h"
#include "net/lockstep/input_stream.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"

namespace {

// Shared by the two test driver functions. It starts false, lasts as long as the process, and is
// not reset when a session ends.
bool g_pathTestDriverFlag = false;

// lua_tonumber gives 0 for a value that is not a number, so callers test with lua_isnumber first
// wherever 0 would be a wrong answer.
f32 PathNumberArg(lua_State* state, int index) { return f32(lua_tonumber(state, index)); }

// Three number arguments from `first` on; false (a call that does nothing)
// when one of them is not a number.
bool PathPointArg(lua_State* state, int first, vec3* out) {
  // lua_isnumber also accepts numeric text, so "12.5" passes and is read as 12.5. The output is
  // written only after all three slots pass; a failed call leaves it untouched.
  for (int i = first; i < first + 3; ++i)
    if (!lua_isnumber(state, i)) return false;
  *out = vec3(PathNumberArg(state, first), PathNumberArg(state, first + 1), PathNumberArg(state, first + 2));
  return true;
}

// The cast relies on Entity's static type being the type asked for. Note the argument order:
// LuaToEntity takes the index before the state.
Entity* PathEntityArg(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// The patch under a point's cells and its graph's node there; false when
// there is none (no tile, no graph, or a point outside a nav mesh's bounds).
bool PathNodeAt(const vec3& point, Patch** patch, u32* node) {
  // The two calls below order the cell differently: TileAtCell takes x then z, LocateCell z then
  // x. Both are s32, so swapped arguments would compile and look up the wrong cell.
  const s32 cx = WorldCellX(point.x), cz = WorldCellZ(point.z);
  const TileNavData* tile = TileAtCell(cx, cz);
  return tile != nullptr && tile->LocateCell(cz, cx, point, patch, node);
}

// Null covers both no running game and rules without a tracker; the goal functions treat the two
// alike and do nothing.
PathTracker* CurrentPathTracker() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetPathTracker() : nullptr;
}

// A coordinate that is not a number ends the call before the tracker is touched, so an earlier
// goal stays in force.
int Lua_SetNavigationGoal(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  vec3 goal;
  if (!PathPointArg(state, 1, &goal)) return 0;
  if (PathTracker* tracker = CurrentPathTracker()) tracker->SetGoal(goal);
  return 0;
}

int Lua_ClearNavigationGoal(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (PathTracker* tracker = CurrentPathTracker()) tracker->ClearGoal();
  return 0;
}

// Takes (x, y, z [, width]). A width that is nil or left out becomes 0, while one that is not a
// number is refused with no result. The patch comes from PathNodeAt and its graph does the test;
// the node is not needed here.
int Lua_IsOnPath(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 3 && count != 4) return 0;
  vec3 point;
  if (!PathPointArg(state, 1, &point)) return 0;
  const bool widthGiven = count == 4 && !lua_isnil(state, 4);
  if (widthGiven && !lua_isnumber(state, 4)) return 0;
  const f32 width = widthGiven ? PathNumberArg(state, 4) : 0.0f;
  Patch* patch = nullptr;
  u32 node = kNavNoNode;
  if (!PathNodeAt(point, &patch, &node)) {
    // The result is the number 0, not false, so a script can tell missing path data from a point
    // that fails the test. In Lua the two are not equal.
    lua_pushnumber(state, 0);
    return 1;
  }
  lua_pushboolean(state, patch->GetGraph()->IsPointValid(point.x, point.y, point.z, width) ? 1 : 0);
  return 1;
}

int Lua_GetPathHeightAt(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  f32 height = 0;
  vec3 point;
  // Without a height nothing is pushed, so the initial 0 cannot be mistaken for a real height.
  if (!PathPointArg(state, 1, &point) || !GetPathHeightAt(point, &height)) return 0;
  lua_pushnumber(state, height);
  return 1;
}

// With one argument the script gets a boolean in every case: an entity that does not resolve or
// has no CoNavigation gives false.
int Lua_IsNavigationMoving(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = PathEntityArg(state, 1);
  CoNavigation* navigation = entity != nullptr ? entity->GetComponent<CoNavigation>() : nullptr;
  lua_pushboolean(state, navigation != nullptr && navigation->IsMoving() ? 1 : 0);
  return 1;
}

int Lua_GetNearestInvalid(lua_State* state) {
  vec3 point;
  if (lua_gettop(state) != 3 || !PathPointArg(state, 1, &point)) return 0;
  Patch* patch = nullptr;
  u32 node = kNavNoNode;
  if (!PathNodeAt(point, &patch, &node)) {
    lua_pushnumber(state, -1);
    return 1;
  }
  // The clearance passes through u32, so a real result is never negative and cannot be confused
  // with the -1 above.
  lua_pushnumber(state, lua_Number(u32(patch->GetGraph()->GetClearanceAt(node, point))));
  return 1;
}

// Takes (entity, from x, y, z, to x, y, z) and gives two results, whether the trace reached the
// end and its cost. The cost is pushed for a failed trace too; the stopping point is dropped.
int Lua_CheckDirectPath(lua_State* state) {
  if (lua_gettop(state) != 7) return 0;
  Entity* entity = PathEntityArg(state, 1);
  vec3 from, to;
  if (entity == nullptr || !PathPointArg(state, 2, &from) || !PathPointArg(state, 5, &to)) return 0;
  // With path finding off, every valid request counts as reachable at cost 0 and no trace runs.
  // The arguments have been checked by then, so bad ones still give no result.
  if (IsPathFindingDisabled()) {
    lua_pushboolean(state, 1);
    lua_pushnumber(state, 0);
    return 2;
  }
  s32 cost = 0;
  vec3 stop;
  const bool reached = TraceAlongGraph(from, to, entity, &cost, &stop, 0);
  lua_pushboolean(state, reached ? 1 : 0);
  lua_pushnumber(state, cost);
  return 2;
}

int Lua_UpdatePathRegion(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 3 || count > 6) return 0;
  vec3 first;
  if (!PathPointArg(state, 1, &first)) return 0;
  // The box lies in the ground plane as (min x, min z, max x, max z); heights are ignored. With
  // one corner it is a single point.
  vec4 box(first.x, first.z, first.x, first.z);
  if (count >= 4 && !lua_isnil(state, 4)) {
    // A corner given in part grows the box by its missing numbers as 0.
    if (!lua_isnumber(state, 4) || (count == 6 && !lua_isnumber(state, 6))) return 0;
    // Slot 6 may lie past the top when only four or five arguments came; it then reads as 0. So
    // (10, 0, 5, 4) gives z2 = 0 and the box (4, 0, 10, 5).
    const f32 x2 = PathNumberArg(state, 4), z2 = PathNumberArg(state, 6);
    // Taking minimum and maximum lets the corners come in either order: (10, 0, 5) and (4, 0, 9)
    // give (4, 5, 10, 9).
    box = vec4(std::fmin(box.x, x2), std::fmin(box.y, z2), std::fmax(box.z, x2), std::fmax(box.w, z2));
  }
  Array<vec4> boxes(kMEMTAG_Navigation);
  boxes.PushBack(box);
  AppendPendingPathRegions(boxes);
  return 0;
}

int Lua_UpdatePathRegionsUnder(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = PathEntityArg(state, 1);
  if (entity == nullptr) return 0;
  Array<Entity*> entities(kMEMTAG_Navigation);
  entities.PushBack(entity);
  Array<vec4> boxes(kMEMTAG_Navigation);
  // Boxes are queued only when the entity yielded some.
  if (CollectEntityPathRegions(entities, boxes) > 0) AppendPendingPathRegions(boxes);
  return 0;
}

int Lua_SetTestDriverFlag(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  g_pathTestDriverFlag = lua_toboolean(state, 1) != 0;
  return 0;
}

int Lua_GetTestDriverFlag(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, g_pathTestDriverFlag ? 1 : 0);
  return 1;
}

int Lua_SetInputStreamType(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  // The player argument names no one in particular: every local player
  // shares the game world's stream.
  s64 type = 0;
  // The type may arrive as light userdata whose pointer bits are the value, or as a plain number.
  // Any other kind of argument, numeric text included, leaves 0, the realtime stream.
  if (lua_type(state, 2) == LUA_TLIGHTUSERDATA)
    type = s64(reinterpret_cast<intptr_t>(lua_touserdata(state, 2)));
  else if (lua_type(state, 2) == LUA_TNUMBER)
    type = s64(lua_tointeger(state, 2));
  // The range check comes before the selection, so the last branch below sees only the two script
  // function types.
  if (type < INPUTSTREAM_Realtime || type > INPUTSTREAM_LuaAll) return 0;
  InputStream* stream = nullptr;
  if (type == INPUTSTREAM_Realtime) {
    stream = new RealtimeInputStream;
  } else if (type == INPUTSTREAM_Deterministic) {
    stream = new GatewayInputStream;
  } else {
    // The function is checked before a stream is made, so a bad call leaves the current stream in
    // place.
    if (count != 3 || lua_type(state, 3) != LUA_TFUNCTION) return 0;
    stream = new LuaInputStream(state, 3, type == INPUTSTREAM_LuaAll);
  }
  // The table receives the only pointer to the new stream; nothing here keeps or frees it.
  if (stream != nullptr) SimGamepadTable::Get().SetInputStream(WORLD_Game, stream);
  return 0;
}

int Lua_GetInputDirection(lua_State* state) {
  if (lua_gettop(state) != 4) return 0;
  Entity* entity = PathEntityArg(state, 1);
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return 0;
  CoCamera* camera = CameraManager::GetViewerCoCamera(entity);
  vec3 target;
  if (camera == nullptr || !PathPointArg(state, 2, &target)) return 0;
  const vec3 direction = vec3::SafeNormalize(target - transform->GetWorldPosition());
  vec2 stick = CoCamera::WorldToStickDirection(camera, direction);
  const f32 larger = std::fmax(std::fabs(stick.x), std::fabs(stick.y));
  // Scales the stick until its larger component is 1 in size: (0.3, -0.6) becomes (0.5, -1). The
  // test avoids a division by zero, and a zero stick is pushed as two zeros.
  if (larger > 0) stick = stick * (1.0f / larger);
  lua_pushnumber(state, stick.x);
  lua_pushnumber(state, stick.y);
  return 2;
}

}  // namespace

// Both arrays are locals, but their entries hold only string literals and function pointers, which
// stay valid after the return.
void RegisterPathScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const ScriptBindingEntry game[] = {
      {"SetNavigationGoal", &Lua_SetNavigationGoal},
      {"ClearNavigationGoal", &Lua_ClearNavigationGoal},
      {"IsOnPath", &Lua_IsOnPath},
      {"GetPathHeightAt", &Lua_GetPathHeightAt},
      {"IsNavigationMoving", &Lua_IsNavigationMoving},
      {"GetNearestInvalid", &Lua_GetNearestInvalid},
      {"CheckDirectPath", &Lua_CheckDirectPath},
      {"UpdatePathRegion", &Lua_UpdatePathRegion},
      {"UpdatePathRegionsUnder", &Lua_UpdatePathRegionsUnder},
  };
  for (const ScriptBindingEntry& entry : game) g_gameScriptBindings.Append(entry.name, entry.function);
  const ScriptBindingEntry test[] = {
      {"SetTestDriverFlag", &Lua_SetTestDriverFlag},
      {"GetTestDriverFlag", &Lua_GetTestDriverFlag},
      {"SetInputStreamType", &Lua_SetInputStreamType},
      {"GetInputDirection", &Lua_GetInputDirection},
  };
  for (const ScriptBindingEntry& entry : test) g_testScriptBindings.Append(entry.name, entry.function);
}
