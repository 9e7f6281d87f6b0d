// The battle's own Lua state: made when a battle begins, closed when it
// ends. It opens only the base (with coroutine), table, string and math
// libraries, the host's "print" and "loadfile" and the battle library as
// plain globals, the TL_* and kBATTLEANIM_* constants as light userdata,
// then runs "Data/Script/Battle/_Init.lua" and the encounter's script.
//
// The flow calls into it through the script's "internalCallback"
// dispatcher: a callback may keep running as a coroutine, which the script
// reports by a non-empty "_callbackWakeFns" table; the flow then waits and
// runs "internalRunCoroutines" each tick.
//
// Named effects: effects the script plays under a name, in a table keyed by
// text (plain FNV-1a), dropped when they end and stopped when the state
// closes.
//
// Ownership: the state and the named-effect table are globals of this
// file. Threads: the thread that steps the worlds. Failures: script errors
// are caught by protected calls and dropped without a line; every call
// does nothing (false, 0) without a state.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"

struct Blob;
struct lua_State;
struct PoolHandle;
class String;

lua_State* GetBattleScriptState();

// Creates the state (closing one that exists first).
void InitBattleScript(RsRef<Blob> script, RsRef<Blob> encounterTable, const char* encounterName);
// Stops the named effects and closes the state.
void CloseBattleScript();
// Calls "internalCallback" with the callback's global and whether the
// caller wants no result. Absent results (null) are not wanted; wanted ones
// keep the caller's values unless the call succeeds with a first result.
void CallBattleScriptCallback(String* textResult, s32* integerResult, const char* callback);
// The same call with the coroutine flag true and no results.
void CallBattleScriptCoroutine(const char* callback);
bool BattleScriptHasPendingWakes();
void RunBattleScriptCoroutines();
void UpdateBattleScriptActors();
bool GetBattleActorSpecialCooldown(f32& cooldown);
void ExecBattleScript(const char* text);
f32 EvalBattleScriptNumber(const char* expression);

// Named effects.
void PlayNamedEffect(const char* name, const PoolHandle& effect);
// Stops the entry's effect (at once, or letting it end by itself) and
// drops the entry; false when the name has none.
bool StopNamedEffect(const char* name, bool immediately = false);
void RefreshNamedEffects();
void StopAllNamedEffects();
u32 GetNamedEffectCount();

// Called once a battle state is filled, before its scripts run (null for
// none): the program's demonstration passes the scripts' lines on.
using BattleScriptOpenedHook = void (*)(lua_State* state);
void SetBattleScriptOpenedHook(BattleScriptOpenedHook hook);
