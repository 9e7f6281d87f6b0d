/*
 * Holds the single Lua state of a battle and carries calls between C++ and its scripts.
 * InitBattleScript fills the state in a fixed order (library and constants, hook, encounter, init
 * script, battle script), so that each step finds what the earlier ones set. Later calls fetch a
 * script global by name or compile a text, run it under lua_pcall and clear the stack behind them.
 * A separate table maps names to effect handles; it outlives no battle, because closing the state
 * stops its effects first.
 */
#include "game/battle/battle_script.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>

#include "app/script/script_host.h"
#include "core/containers/hash_table.h"
#include "core/text/string.h"
#include "effects/effect_instance.h"
#include "game/battle/battle_csv.h"
#include "game/battle/battle_script_library.h"
#include "game/battle/battle_state.h"

namespace {

// The named-effect table hashes its keys with plain FNV-1a, no mixing, so
// that the order of its entries follows the texts alone.
struct PlainFnvHash {
  // Xor comes before the multiply, which makes it FNV-1a: "a" gives 0xE40C292C. The bytes are read
  // unsigned, so characters above 127 are not sign-extended.
  u32 operator()(const String& text) const {
    u32 h = 0x811C9DC5u;
    for (const u8* p = reinterpret_cast<const u8*>(text.CStr()); *p != 0; ++p) {
      h ^= *p;
      h *= 0x01000193u;
    }
    return h;
  }
};

using NamedEffectTable = HashTable<String, PoolHandle, PlainFnvHash>;

lua_State* g_battleScriptState = nullptr;
BattleScriptOpenedHook g_openedHook = nullptr;

// Built on the first call, so it does not depend on the order in which globals are constructed.
NamedEffectTable& NamedEffects() {
  static NamedEffectTable table;
  return table;
}

struct BattleConstant {
  const char* name;
  s32 value;
};

// The rows are not in value order: Flee (9) and Victory (10) stand before Fall (7) and GetUp (8).
// TL_Default shares the value of TL_Info.
const BattleConstant kBattleConstants[] = {
    {"TL_Error", 0},
    {"TL_Warning", 1},
    {"TL_Info", 2},
    {"TL_Spam", 3},
    {"TL_Default", 2},
    {"kBATTLEANIM_Activate", 0},
    {"kBATTLEANIM_Attack", 1},
    {"kBATTLEANIM_Special", 2},
    {"kBATTLEANIM_Magic", 3},
    {"kBATTLEANIM_Threatened", 4},
    {"kBATTLEANIM_HitReact", 5},
    {"kBATTLEANIM_Block", 6},
    {"kBATTLEANIM_Flee", 9},
    {"kBATTLEANIM_Victory", 10},
    {"kBATTLEANIM_Fall", 7},
    {"kBATTLEANIM_GetUp", 8},
    {"kBATTLEANIM_NONE", -1},
};

// Carries two arguments through the one pointer that lua_cpcall passes on. It lives on the
// caller's stack, which outlasts the call.
struct EncounterLoad {
  RsRef<Blob> table;
  const char* name;
};

// Run under protection: a table too large for the allocator raises a
// memory error here instead of reaching the panic handler.
int LoadEncounter(lua_State* state) {
  const EncounterLoad* load = static_cast<const EncounterLoad*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  if (!LoadCSVTable(state, load->table)) return 0;
  lua_getfield(state, -1, load->name);
  // Only a table is published. A name without an entry gives nil here, and "_encounter" is left
  // unset.
  if (lua_type(state, -1) == LUA_TTABLE) {
    lua_pushvalue(state, -1);
    lua_setglobal(state, "_encounter");
  }
  lua_settop(state, 0);
  return 0;
}

int RegisterBattleGlobals(lua_State* state) {
  lua_settop(state, 0);
  RegisterBattleScriptLibrary(state);
  for (const BattleConstant& constant : kBattleConstants) DefineScriptConstant(constant.name, state, constant.value);
  return 0;
}

// What the battle's errors name: "battle script <resource name>".
char g_battleScriptWhat[300] = "battle script";

// Expects the loader's result on top of the stack: the chunk when status is 0, else the error
// message. A missing file is forgiven only with mayBeAbsent; other load errors and errors while
// running share one report.
void RunLoadedChunk(lua_State* state, int status, const char* what, bool mayBeAbsent) {
  if (status == kScriptLoadFileError && mayBeAbsent) {
    lua_pop(state, 1);
    return;
  }
  if (status == 0) status = lua_pcall(state, 0, 0, 0);
  if (status != 0) LogScriptError(state, what);
}

}  // namespace

lua_State* GetBattleScriptState() { return g_battleScriptState; }

void SetBattleScriptOpenedHook(BattleScriptOpenedHook hook) { g_openedHook = hook; }

void InitBattleScript(RsRef<Blob> script, RsRef<Blob> encounterTable, const char* encounterName) {
  // Also stops the named effects of the battle before, so none carries over into the new state.
  CloseBattleScript();
  lua_State* state = OpenScriptState(ScriptStateKind::kBattle);
  if (state == nullptr) return;
  g_battleScriptState = state;
  // An error raised while registering is caught here. Its message is cleared and the start goes on
  // with whatever was registered by then.
  if (lua_cpcall(state, &RegisterBattleGlobals, nullptr) != 0) lua_settop(state, 0);
  if (g_openedHook != nullptr) g_openedHook(state);
  if (encounterTable.IsValid() && encounterName != nullptr && encounterName[0] != '\0') {
    EncounterLoad load{encounterTable, encounterName};
    if (lua_cpcall(state, &LoadEncounter, &load) != 0) lua_settop(state, 0);
  }
  RunLoadedChunk(state, LoadScriptResource(state, "Data/Script/Battle/_Init.lua"),
                 "battle script Data/Script/Battle/_Init.lua", true);
  const char* name = script.IsValid() ? ScriptResourceName(script.Handle()) : nullptr;
  // Copied into a global because later callbacks report their errors under it, long after this
  // call. Set before the script is loaded, so that a load error already carries the new name; a
  // long name is cut to fit.
  std::snprintf(g_battleScriptWhat, sizeof(g_battleScriptWhat), "battle script %s",
                name != nullptr ? name : "(unnamed)");
  if (script.IsValid()) RunLoadedChunk(state, LoadScriptChunk(state, script.Handle()), g_battleScriptWhat, false);
  lua_settop(state, 0);
}

void CloseBattleScript() {
  // Comes before the null test: the effect table is separate from the Lua state and may hold
  // entries without one.
  StopAllNamedEffects();
  if (g_battleScriptState == nullptr) return;
  lua_close(g_battleScriptState);
  g_battleScriptState = nullptr;
}

// The dispatcher gets the callback's global and the flag, and answers a text and a number. The
// first result decides for both: an answer of nil, 5 writes nothing, while "x", 5 writes 5 to
// integerResult. A second result that is no number is written as 0.
void CallBattleScriptCallback(String* textResult, s32* integerResult, const char* callback) {
  lua_State* state = g_battleScriptState;
  if (state == nullptr) return;
  const bool wantsNone = textResult == nullptr && integerResult == nullptr;
  lua_getglobal(state, "internalCallback");
  lua_getglobal(state, callback);
  lua_pushboolean(state, wantsNone ? 1 : 0);
  if (lua_pcall(state, 2, 2, 0) != 0) {
    LogScriptError(state, g_battleScriptWhat);
  } else if (!lua_isnil(state, -2)) {
    if (textResult != nullptr) {
      size_t length = 0;
      const char* text = lua_tolstring(state, -2, &length);
      if (text != nullptr)
        textResult->SetText(text, s32(length));
      else
        textResult->SetText("");
    }
    if (integerResult != nullptr)
      *integerResult = lua_isnumber(state, -1) ? ScriptNumberToInt32(lua_tonumber(state, -1)) : 0;
  }
  lua_settop(state, 0);
}

void CallBattleScriptCoroutine(const char* callback) { CallBattleScriptCallback(nullptr, nullptr, callback); }

bool BattleScriptHasPendingWakes() {
  lua_State* state = g_battleScriptState;
  if (state == nullptr) return false;
  const int top = lua_gettop(state);
  bool pending = false;
  lua_getglobal(state, "_callbackWakeFns");
  if (lua_type(state, -1) == LUA_TTABLE) {
    lua_pushnil(state);
    // Asked with a nil key, lua_next looks for the first entry and answers 0 for an empty table.
    // Any key and value it pushed go with the settop below.
    pending = lua_next(state, -2) != 0;
  }
  lua_settop(state, top);
  return pending;
}

namespace {
// A global the script never defined is nil; calling it is an error that lua_pcall catches and that
// is then reported.
void CallGlobalProtected(const char* name) {
  lua_State* state = g_battleScriptState;
  if (state == nullptr) return;
  const int top = lua_gettop(state);
  lua_getglobal(state, name);
  if (lua_pcall(state, 0, 0, 0) != 0) LogScriptError(state, g_battleScriptWhat);
  lua_settop(state, top);
}
}  // namespace

void RunBattleScriptCoroutines() { CallGlobalProtected("internalRunCoroutines"); }

void UpdateBattleScriptActors() { CallGlobalProtected("internalUpdateActors"); }

bool GetBattleActorSpecialCooldown(f32& cooldown) {
  lua_State* state = g_battleScriptState;
  const s32 actor = GetBattleFlowState().currentActor;
  if (state == nullptr || actor < 0 || actor >= kBattleSlotCount) return false;
  const int top = lua_gettop(state);
  bool found = false;
  lua_getglobal(state, "actors");
  if (lua_type(state, -1) == LUA_TTABLE) {
    // Slots count from 0 and the Lua array from 1: actor 3 reads actors[4].
    lua_rawgeti(state, -1, actor + 1);
    if (lua_type(state, -1) == LUA_TTABLE) {
      // A plain read: a metatable's __index could raise outside protection.
      lua_pushstring(state, "specialCooldown");
      lua_rawget(state, -2);
      if (!lua_isnil(state, -1)) {
        found = true;
        // A field that is present but no number still counts as found, with a cooldown of 0.
        // Without the field the caller's value is left alone.
        cooldown = lua_isnumber(state, -1) ? f32(lua_tonumber(state, -1)) : 0.0f;
      }
    }
  }
  lua_settop(state, top);
  return found;
}

void ExecBattleScript(const char* text) {
  lua_State* state = g_battleScriptState;
  if (state == nullptr || text == nullptr) return;
  const int top = lua_gettop(state);
  // Compiling and running each leave one message on failure, so a single report serves both.
  if (luaL_loadstring(state, text) != 0 || lua_pcall(state, 0, 0, 0) != 0) LogScriptError(state, g_battleScriptWhat);
  lua_settop(state, top);
}

// Puts "return " before the expression to make it a chunk with a result. Errors are not reported
// but give 0, and so does a text such as '5', since only a true number passes the type test.
f32 EvalBattleScriptNumber(const char* expression) {
  lua_State* state = g_battleScriptState;
  if (state == nullptr || expression == nullptr) return 0.0f;
  const int top = lua_gettop(state);
  String chunk("return ");
  chunk.AppendText(expression);
  f32 result = 0.0f;
  if (luaL_loadbuffer(state, chunk.CStr(), chunk.Length(), chunk.CStr()) == 0 && lua_pcall(state, 0, 1, 0) == 0 &&
      lua_type(state, -1) == LUA_TNUMBER)
    result = f32(lua_tonumber(state, -1));
  lua_settop(state, top);
  return result;
}

void PlayNamedEffect(const char* name, const PoolHandle& effect) {
  if (name == nullptr) return;
  const String key(name);
  // A name holds one effect at a time: the old one is told to stop but may end by itself, and its
  // entry takes the new handle.
  if (PoolHandle* old = NamedEffects().Find(key)) {
    EffectHandle::Stop(*old, true);
    *old = effect;
    return;
  }
  NamedEffects().Set(key, effect);
}

bool StopNamedEffect(const char* name, bool immediately) {
  if (name == nullptr) return false;
  const String key(name);
  PoolHandle* handle = NamedEffects().Find(key);
  if (handle == nullptr) return false;
  // The flag is turned round, because true tells Stop to let the effect end by itself.
  EffectHandle::Stop(*handle, !immediately);
  NamedEffects().Remove(key);
  return true;
}

void RefreshNamedEffects() {
  NamedEffectTable& table = NamedEffects();
  if (table.Count() == 0) return;
  // Keys are collected first and removed after the walk, so that the table does not change under
  // the slot loop.
  Array<String> ended;
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i) && EffectInstance::Resolve(table.ValueAt(i)) == nullptr) ended.PushBack(table.KeyAt(i));
  for (const String& key : ended) table.Remove(key);
}

void StopAllNamedEffects() {
  NamedEffectTable& table = NamedEffects();
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i)) EffectHandle::Stop(table.ValueAt(i), true);
  table.Clear();
}

u32 GetNamedEffectCount() { return NamedEffects().Count(); }
