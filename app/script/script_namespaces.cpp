/*
 * Copies binding tables into Lua global tables, adds integer constants as globals, and gives
 * scripts a loop over the live entities. RegisterScriptNamespaces drives the setup: the libraries
 * fill their binding tables first, because RegisterScriptTable copies the entries present at that
 * moment and later additions reach no script. The entity loop keeps no state in C++.
 * ScriptIterEntities hands Lua a step function, a class name and a starting slot, and
 * ScriptIterEntitiesStep works out the next entity from those values alone.
 */
#include "app/script/script_namespaces.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <vector>

#include "app/input/input_constants.h"
#include "app/script/script_host.h"
#include "app/script/script_libraries.h"
#include "core/text/name.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"

namespace {

struct ScriptConstant {
  const char* name;
  s32 value;
};

// Log levels, log channels, debug-render groups and entity groups, in the
// order they are defined.
const ScriptConstant kScriptLogAndGroupConstants[] = {
    {"TL_Error", 0}, {"TL_Warning", 1}, {"TL_Info", 2}, {"TL_Spam", 3}, {"TL_ToolsSpam", 4}, {"TL_Default", 2},
    {"TT_Default", 2}, {"TT_Gameplay", 3}, {"TT_SAI", 4}, {"TT_AIAvatar", 5}, {"TT_Camera", 6},
    {"TT_Physics", 7}, {"TT_Anim", 8}, {"TT_Net", 9}, {"TT_Voice", 10}, {"TT_VoiceEvent", 13},
    {"TT_Render", 11}, {"TT_Sound", 12}, {"TT_Lua", 14}, {"TT_Sim", 15}, {"TT_Resource", 16},
    {"TT_Streaming", 17}, {"TT_Messaging", 18}, {"TT_Particle", 19}, {"TT_Collada", 20}, {"TT_Verlet", 21},
    {"TT_Gui", 22}, {"TT_Munge", 23}, {"TT_Input", 24}, {"TT_DebugEvent", 0}, {"TT_SPU", 25},
    {"TT_Tile", 26}, {"TT_All", 28},
    {"RG_Misc", 0}, {"RG_Collision", 1}, {"RG_CollisionAABB", 2}, {"RG_CollisionBVHQuery", 3},
    {"RG_CollisionNormals", 4}, {"RG_TerrainCollision", 5}, {"RG_Gameplay", 9}, {"RG_Melee", 10},
    {"RG_Navigation", 11}, {"RG_ObstacleAvoidance", 12}, {"RG_CollisionQuery", 8}, {"RG_Vehicle", 13},
    {"RG_ContinuousWorld", 14}, {"RG_Squads", 15}, {"RG_TargetRating", 16}, {"RG_Annotations", 17},
    {"RG_NonEntityCollision", 7}, {"RG_Sound", 18}, {"RG_Effects", 19}, {"RG_Camera", 20}, {"RG_SAI", 21},
    {"RG_TriggerVolume", 22}, {"RG_NavigationSystem", 23}, {"RG_DynamicCollision", 6},
    {"EG_Players", 1}, {"EG_LocalPlayerOnly", 0}, {"EG_Characters", 2}, {"EG_Vehicles", 3}, {"EG_Squads", 4},
    {"EG_Units", 5}, {"EG_Misc", 6}, {"EG_Fixed", 7}, {"EG_TransformOnly", 8},
};

// Input recording modes and input stream kinds.
const ScriptConstant kScriptInputConstants[] = {
    {"RM_Disabled", 0},         {"RM_Record", 1},       {"RM_Playback", 2},
    {"INPUTSTREAM_Realtime", 0}, {"INPUTSTREAM_Deterministic", 1}, {"INPUTSTREAM_Lua", 2},
    {"INPUTSTREAM_LuaAll", 3},
};

template <size_t N>
void DefineScriptConstants(lua_State* state, const ScriptConstant (&constants)[N]) {
  for (const ScriptConstant& constant : constants) DefineScriptConstant(constant.name, state, constant.value);
}

// The rtti and global_debug tables are left out because they need more than a plain registration:
// one has a field replaced afterwards, the other goes into the globals under another name.
ScriptBindingTable* const kScriptNamespaceOrder[] = {
    &g_appScriptBindings,     &g_testScriptBindings,    &g_inputScriptBindings,   &g_gameScriptBindings,
    &g_dialogScriptBindings,  &g_rsScriptBindings,      &g_debugScriptBindings,   &g_animScriptBindings,
    &g_soundScriptBindings,   &g_musicScriptBindings,   &g_domainScriptBindings,  &g_hudScriptBindings,
    &g_setupScriptBindings,   &g_profileScriptBindings, &g_sessionScriptBindings, &g_cutscenesScriptBindings,
};

}  // namespace

// luaL_register finds or creates the table of that name and leaves it on the stack, hence the
// single pop. The list may die with this call, since Lua keeps its own copies of the names and
// function pointers.
void RegisterScriptTable(lua_State* state, const ScriptBindingTable& table, const char* name) {
  // The library's list form: the stored entries and the terminator.
  std::vector<luaL_Reg> list;
  list.reserve(table.EntryCount() + 1);
  for (u32 i = 0; i < table.EntryCount(); ++i) list.push_back({table.entries[i].name, table.entries[i].function});
  list.push_back({nullptr, nullptr});
  luaL_register(state, name != nullptr ? name : table.namespaceName, list.data());
  lua_pop(state, 1);
}

void RegisterScriptNamespaces(lua_State* state) {
  RegisterScriptLibraries();
  for (const ScriptBindingTable* table : kScriptNamespaceOrder) RegisterScriptTable(state, *table);
  DefineScriptConstants(state, kScriptLogAndGroupConstants);

  RegisterScriptTable(state, g_rttiScriptBindings);
  // This has to follow the rtti registration, which creates the table fetched here.
  // lua_pushcclosure takes the step function off the stack as its upvalue and lua_setfield takes
  // the closure, so only the table remains to be popped.
  lua_getglobal(state, g_rttiScriptBindings.namespaceName);
  lua_pushcfunction(state, &ScriptIterEntitiesStep);
  lua_pushcclosure(state, &ScriptIterEntities, 1);
  lua_setfield(state, -2, "IterEntities");
  lua_pop(state, 1);

  RegisterScriptTable(state, g_globalDebugScriptBindings, "_G");
  DefineScriptConstants(state, kScriptInputConstants);
  DefineInputScriptConstants(state);
}

int ScriptIterEntities(lua_State* state) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  lua_pushvalue(state, lua_upvalueindex(1));
  // The count was taken before the push. Without an argument, index 1 now holds the step function,
  // so count must be tested before index 1 is looked at.
  if (count == 0 || lua_isnil(state, 1))
    lua_pushnil(state);
  else
    lua_pushstring(state, LuaToStringOrEmpty(1, state));
  // The step looks at the slot after this one, so -1 makes the walk begin at slot 0.
  lua_pushnumber(state, -1);
  return 3;
}

int ScriptIterEntitiesStep(lua_State* state) {
  const double previousNumber = lua_tonumber(state, 2);
  s32 previous = -1;
  // The bounds keep the cast defined and the later previous + 1 from overflowing: -1.5 truncates
  // to -1 and starts at slot 0, while 2147483646 still leaves room for one more. Anything outside
  // restarts from -1.
  if (!std::isnan(previousNumber) && previousNumber > -2.0 && previousNumber < 2147483647.0)
    previous = s32(previousNumber);
  const RTTIType* filter = nullptr;
  if (lua_type(state, 1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(state, 1, &length);
    filter = RTTIType::FindByName(Name::Intern(text, u32(length), kNAME_Copy));
  }
  const EntityHandleTable& handles = EntityHandleTable::Get();
  const s32 last = handles.GetHighWaterMark();
  const s32 capacity = handles.GetCapacity();
  // The handle table is read afresh on each step, so an entity that leaves its slot during the
  // loop body is passed over when its turn comes.
  for (s32 slot = previous + 1; slot <= last && slot < capacity; ++slot) {
    Entity* entity = handles.GetEntity(slot);
    if (entity == nullptr) continue;
    if (filter != nullptr && !IsA(entity->GetType(), filter)) continue;
    // Lua passes this first result back as argument 2 of the next step. Slots up to 16777216 go
    // through f32 unchanged.
    lua_pushnumber(state, lua_Number(f32(slot)));
    lua_pushlightuserdata(state, entity);
    return 2;
  }
  return 0;
}
