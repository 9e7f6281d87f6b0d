/*
 * Stores named lists of values and lets scripts read and write them. StatStore holds one global
 * table for its whole life, plus player and team tables that are made on first request. Each table
 * owns its StatList objects through raw pointers, so lists must be deleted through ClearTable
 * before a table is emptied or destroyed. The script functions convert their arguments, then go
 * through Set, Add, Select and Has on the global table only; ClearTeamStats is the one that
 * reaches the team tables.
 */
#include "app/script/stat_list.h"
#include "core/math/saturate.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <new>

#include "app/script/script_host.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "object/script/script_binding_table.h"

RTTIType* StatList::GetStaticType() {
  return StaticTypeRecord<StatList>(&RTTIObject::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                    kMEMTAG_Stats);
}

StatStore& StatStore::Get() {
  // Built on first use and destroyed at program exit, when the destructor still needs a working
  // MemDelete.
  static StatStore store;
  return store;
}

StatStore::StatStore() : m_global(NewTable()) {}

StatStore::~StatStore() {
  // ClearAll empties the global table but keeps it allocated, so the table itself is released
  // separately below.
  ClearAll();
  if (m_global != nullptr) {
    m_global->~StatTable();
    MemDelete(m_global);
  }
}

// The table is constructed inside a MemNew block, so it must be released by an explicit destructor
// call followed by MemDelete, not by delete. Returns null when the allocation fails.
StatTable* StatStore::NewTable() {
  void* block = MemNew(sizeof(StatTable), kMEMTAG_Stats);
  return block != nullptr ? new (block) StatTable(kMEMTAG_Stats) : nullptr;
}

void StatStore::ClearTable(StatTable& table) {
  // Between this loop and Clear the table holds pointers to deleted lists, so nothing may look
  // anything up in between.
  for (StatTable::Iterator it = table.Begin(); it.IsValid(); table.Next(it)) delete it.Value();
  table.Clear();
}

void StatStore::DeleteTables(Array<StatTable*>& tables) {
  for (StatTable* table : tables) {
    // StatTableAt leaves null entries for slots that were skipped over.
    if (table == nullptr) continue;
    ClearTable(*table);
    table->~StatTable();
    MemDelete(table);
  }
  tables.SetCount(0, true);
}

namespace {

// Pads the array with nulls up to the slot and makes only the table asked for: slot 2 of an empty
// array adds three entries and one table. Returns null when the array cannot grow or the table
// cannot be made; in the second case the entry stays null and the next call tries again.
StatTable* StatTableAt(Array<StatTable*>& tables, u32 slot, StatTable* (*make)()) {
  while (tables.Count() <= slot)
    if (tables.PushBack(nullptr) == u32(-1)) return nullptr;
  if (tables[slot] == nullptr) tables[slot] = make();
  return tables[slot];
}

}  // namespace

StatTable* StatStore::PlayerTable(u32 slot) { return StatTableAt(m_players, slot, &NewTable); }
StatTable* StatStore::TeamTable(u32 slot) { return StatTableAt(m_teams, slot, &NewTable); }

// Replaces only the first value and keeps the ones Add put behind it: setting 9 on 1, 2, 3 gives
// 9, 2, 3, and index -1 still selects 3.
void StatStore::Set(StatTable& table, const Name& name, const Any& value) {
  if (StatList** found = table.Find(name)) {
    if ((*found)->Values.IsEmpty())
      (*found)->Values.PushBack(value);
    else
      (*found)->Values[0] = value;
    return;
  }
  Add(table, name, value);
}

void StatStore::Add(StatTable& table, const Name& name, const Any& value) {
  if (StatList** found = table.Find(name)) {
    (*found)->Values.PushBack(value);
    return;
  }
  auto* list = new StatList();
  if (list == nullptr) return;
  list->Type = StatList::GetStaticType();
  list->Values.PushBack(value);
  // From here the table owns the list. It is deleted only when Set reports failure and the name is
  // also absent, since a list the table still points to must not be freed.
  if (!table.Set(name, list) && table.Find(name) == nullptr) delete list;
}

// Index -1 means the newest value. With three values, -1 and 2 select the same one, while 3 and -2
// give null. The result points into the list's own array, so use it before the list changes.
const Any* StatStore::Select(const StatTable& table, const Name& name, s32 index) {
  StatList* const* found = table.Find(name);
  if (found == nullptr) return nullptr;
  const Array<Any>& values = (*found)->Values;
  if (values.IsEmpty()) return nullptr;
  if (index == -1) return &values[values.Count() - 1];
  if (index < 0 || u32(index) >= values.Count()) return nullptr;
  return &values[u32(index)];
}

bool StatStore::Has(const StatTable& table, const Name& name, s32 index) {
  StatList* const* found = table.Find(name);
  if (found == nullptr || (*found)->Values.IsEmpty()) return false;
  // The count is cast to signed so that -1 passes for any list that is not empty; compared as
  // unsigned it would be 4294967295 and fail.
  return index < s32((*found)->Values.Count());
}

// Destroys the tables themselves, so a pointer obtained from TeamTable must not be kept across
// this call.
void StatStore::ClearTeamStats() { DeleteTables(m_teams); }

void StatStore::ClearAll() {
  if (m_global != nullptr) ClearTable(*m_global);
  DeleteTables(m_players);
  DeleteTables(m_teams);
}

namespace {

Name StatNameArg(lua_State* state) { return Name::Intern(LuaToStringOrEmpty(1, state), kNAME_Copy); }

// The optional index: counts only when present and not nil.
s32 StatIndexArg(lua_State* state) {
  if (lua_gettop(state) < 2 || lua_isnil(state, 2)) return -1;
  // Clamps numbers too large for s32 instead of casting them directly. Text that is not numeric
  // reads as 0, the first value.
  return SaturateToS32(lua_tonumber(state, 2));
}

// The value a script passes, as the stat kind its type decides; empty for
// any type but boolean, number and string.
Any StatValueArg(lua_State* state) {
  // The actual Lua type decides, so the text "5" is stored as a string and not as a number.
  // Numbers are kept as f32, which turns 16777217 into 16777216.
  switch (lua_type(state, 2)) {
    case LUA_TBOOLEAN:
      return Any::FromBool(lua_toboolean(state, 2) != 0, kMEMTAG_Stats);
    case LUA_TNUMBER:
      return Any::FromFloat(f32(lua_tonumber(state, 2)), kMEMTAG_Stats);
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(state, 2, &length);
      // Lua owns the text and may collect it later, so the stat keeps its own copy. The length
      // comes from Lua, not from a search for a terminator.
      String copy(kMEMTAG_Stats);
      copy.SetText(text, s32(length));
      return Any::From<String>(copy, kMEMTAG_Stats);
    }
    default:
      return Any();
  }
}

int ScriptSetStat(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  const Any value = StatValueArg(state);
  // Passing nil or a table changes nothing, so a script cannot erase a stat by setting it to nil.
  if (value.IsEmpty()) return 0;
  StatStore::Set(StatStore::Get().Global(), StatNameArg(state), value);
  return 0;
}

int ScriptAddStat(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  const Any value = StatValueArg(state);
  if (value.IsEmpty()) return 0;
  StatStore::Add(StatStore::Get().Global(), StatNameArg(state), value);
  return 0;
}

const Any* SelectStatArg(lua_State* state) {
  return StatStore::Select(StatStore::Get().Global(), StatNameArg(state), StatIndexArg(state));
}

bool StatGetterCount(lua_State* state) { return lua_gettop(state) == 1 || lua_gettop(state) == 2; }

int ScriptHasStat(lua_State* state) {
  if (!StatGetterCount(state)) return 0;
  lua_pushboolean(state, StatStore::Has(StatStore::Get().Global(), StatNameArg(state), StatIndexArg(state)));
  return 1;
}

int ScriptGetBoolStat(lua_State* state) {
  if (!StatGetterCount(state)) return 0;
  const Any* value = SelectStatArg(state);
  const bool* held = value != nullptr ? value->GetExact<bool>() : nullptr;
  lua_pushboolean(state, held != nullptr && *held);
  return 1;
}

int ScriptGetFloatStat(lua_State* state) {
  if (!StatGetterCount(state)) return 0;
  const Any* value = SelectStatArg(state);
  const f32* held = value != nullptr ? value->GetExact<f32>() : nullptr;
  // A stored -1 looks the same as a missing stat here; HasStat tells the two apart.
  lua_pushnumber(state, held != nullptr ? *held : -1.0f);
  return 1;
}

int ScriptGetUIntStat(lua_State* state) {
  if (!StatGetterCount(state)) return 0;
  const Any* value = SelectStatArg(state);
  const u32* held = value != nullptr ? value->GetExact<u32>() : nullptr;
  PushUnsigned(held != nullptr ? *held : 0u, state);
  return 1;
}

int ScriptGetStringStat(lua_State* state) {
  if (!StatGetterCount(state)) return 0;
  const Any* value = SelectStatArg(state);
  const String* held = value != nullptr ? value->GetExact<String>() : nullptr;
  if (held != nullptr)
    lua_pushlstring(state, held->CStr(), held->Length());
  else
    lua_pushstring(state, "");
  return 1;
}

int ScriptClearTeamStats(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  // The global table, which the other stat functions use, is left untouched.
  StatStore::Get().ClearTeamStats();
  return 0;
}

}  // namespace

void RegisterStatScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // These entries join the shared game table, so they must be appended before that table is
  // registered with Lua.
  ScriptBindingTable& game = g_gameScriptBindings;
  game.Append("SetStat", &ScriptSetStat);
  game.Append("AddStat", &ScriptAddStat);
  game.Append("HasStat", &ScriptHasStat);
  game.Append("GetBoolStat", &ScriptGetBoolStat);
  game.Append("GetFloatStat", &ScriptGetFloatStat);
  game.Append("GetUIntStat", &ScriptGetUIntStat);
  game.Append("GetStringStat", &ScriptGetStringStat);
  game.Append("ClearTeamStats", &ScriptClearTeamStats);
}
