/*
 * Lets Lua scripts steer the mission tree and wait for events in it. The bound functions check
 * their argument count, turn the Lua values into missions, entities and names, call the mission
 * code and return how many results they pushed; a wrong count or an unresolved argument usually
 * ends the call quietly with no result. Searches start at the game mission held by the current
 * rules, so they find nothing outside a game. The NotifyOn functions create a notification bound
 * to a mission and hand its address back, which a script can later pass to RemoveNotification.
 * RegisterMissionTreeScriptFunctions must run before scripts can reach these names.
 */
#include "game/mission/mission_script_functions.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <cstdio>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_manager.h"
#include "game/mission/mission.h"
#include "game/mission/mission_data.h"
#include "game/mission/mission_notifications.h"
#include "game/mission/mission_rules.h"
#include "game/mission/trigger_notification.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "resource/clumps/clump.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// One flag for the whole process, not per mission: scripts and the C++ functions at the end of the
// file set and read the same value, and ending a mission here does not reset it.
bool g_cancelTriggersEnabled = true;

// Null when there are no current rules, and also when the rules hold no game mission yet, so
// callers that search the tree test the root before they pass it on.
Mission* GameMission() {
  MissionRules* rules = GetCurrentMissionRules();
  return rules != nullptr ? rules->GetRootMission() : nullptr;
}

// The count test is needed because lua_isnil is false for an index past the top of the stack;
// without it an omitted argument would count as given. An explicit nil counts as omitted.
bool Present(lua_State* state, int index) { return lua_gettop(state) >= index && !lua_isnil(state, index); }

// The mission's table, or nil.
int ReturnMissionOrNil(lua_State* state, Mission* mission) {
  // A failed PushScriptTable still leaves one value on the stack, so it is popped before nil is
  // pushed. A null mission pushed nothing, hence the second test: popping there would remove one
  // of the caller's arguments.
  if (mission == nullptr || !mission->PushScriptTable(state)) {
    if (mission != nullptr) lua_pop(state, 1);
    lua_pushnil(state);
  }
  return 1;
}

// The new notification as a light userdata (nil when it could not be
// made).
int ReturnNotification(lua_State* state, MissionNotification* notification) {
  // Null can come only from TriggerNotification::Create; the other callers pass a newly made
  // object. Light userdata is a bare address, so Lua neither keeps the notification alive nor
  // frees it.
  if (notification == nullptr)
    lua_pushnil(state);
  else
    lua_pushlightuserdata(state, notification);
  return 1;
}

// ---- Mission functions -------------------------------------------------------------

// One line per mission, indented by depth; formatted and let go (this
// game shows the tree nowhere).
void FormatMissionTree(Mission* mission, u32 depth) {
  char line[512];
  u32 length = 0;
  // The bound leaves at least one byte for the terminator however deep the tree is. At depth 2 the
  // line starts with two tabs and 510 bytes remain for the text; from depth 511 on there is room
  // for tabs alone. snprintf cuts a longer name off.
  for (u32 i = 0; i < depth && length + 1 < sizeof(line); ++i) line[length++] = '\t';
  std::snprintf(line + length, sizeof(line) - length, "%s%s", mission->GetName().Text(),
                mission->GetTitleLineCode().Text());
  // Walks every slot of the table and skips the unused ones, so siblings come in table order, not
  // in the order they were started.
  const HashTable<Name, Mission*>& children = mission->GetActiveChildren();
  for (u32 i = 0; i < children.Capacity(); ++i)
    if (children.IsUsed(i)) FormatMissionTree(children.ValueAt(i), depth + 1);
}

int Game_PrintMissionTree(lua_State*) {
  if (Mission* root = GameMission()) FormatMissionTree(root, 0);
  return 0;
}

int Game_FailMission(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (Mission* mission = ScriptToMission(state, 1)) mission->Fail();
  return 0;
}

int Game_CancelMission(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (Mission* mission = ScriptToMission(state, 1)) mission->Cancel();
  return 0;
}

// With no argument, or with one that resolves to no mission, this completes the active mission
// found from the game mission. More than one argument does nothing.
int Game_CompleteMission(lua_State* state) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  Mission* mission = count == 1 ? ScriptToMission(state, 1) : nullptr;
  if (mission == nullptr) {
    Mission* root = GameMission();
    mission = root != nullptr ? Mission::FindActiveMission(root) : nullptr;
  }
  if (mission != nullptr) mission->Complete();
  return 0;
}

int Game_EndMission(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  Mission* mission = ScriptToMission(state, 1);
  if (mission == nullptr) return 0;
  // The flag is false when omitted. Lua truth applies: only nil and false are false, so a script
  // passing 0 passes true.
  mission->End(count == 2 && lua_toboolean(state, 2) != 0);
  return 0;
}

int Game_GetMissionName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Mission* mission = ScriptToMission(state, 1);
  // Returns no value at all rather than nil or an empty string.
  if (mission == nullptr) return 0;
  lua_pushstring(state, mission->GetName().Text());
  return 1;
}

int Game_IsMissionStarted(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Mission* mission = ScriptToMission(state, 1);
  if (mission == nullptr) return 0;
  // True only while the status is kMS_Active, so a mission that was started but has since left
  // that status answers false.
  lua_pushboolean(state, mission->GetStatus() == kMS_Active ? 1 : 0);
  return 1;
}

int Game_GetGameMission(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  return ReturnMission(state, GameMission());
}

int Game_GetGoMission(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  Mission* root = GameMission();
  return ReturnMission(state, root != nullptr ? Mission::FindGoMission(root) : nullptr);
}

int Game_GetExclusiveMission(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  Mission* root = GameMission();
  return ReturnMissionOrNil(state, root != nullptr ? Mission::FindExclusiveMission(root) : nullptr);
}

// Looks the name up from the game mission downwards; an unknown name, or no running game, gives
// nil.
int Game_GetMission(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Mission* root = GameMission();
  return ReturnMissionOrNil(state, root != nullptr ? Mission::FindMissionByName(root, MissionArgName(state, 1)) : nullptr);
}

int Game_SetMissionTitleAndDescription(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Mission* mission = ScriptToMission(state, 1);
  if (mission == nullptr) return 0;
  // Both arguments are line codes, not display text.
  mission->SetTitleLineCode(MissionArgName(state, 2));
  mission->SetDescriptionLineCode(MissionArgName(state, 3));
  return 0;
}

int Game_GetMissionParent(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Mission* mission = ScriptToMission(state, 1);
  return ReturnMission(state, mission != nullptr ? mission->GetParent() : nullptr);
}

int Game_GetActiveMission(lua_State* state) {
  Mission* root = GameMission();
  return ReturnMission(state, root != nullptr ? Mission::FindActiveMission(root) : nullptr);
}

// Starts at the active mission and climbs through its parents to the nearest primary one, the
// active mission itself included. If none on that path is primary, the climb runs past the root
// and ends with null.
int Game_GetPrimaryMission(lua_State* state) {
  Mission* root = GameMission();
  Mission* mission = root != nullptr ? Mission::FindActiveMission(root) : nullptr;
  while (mission != nullptr && !mission->IsPrimary()) mission = mission->GetParent();
  return ReturnMission(state, mission);
}

int Game_GetDomainForMission(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  Mission* mission = ScriptToMission(state, 1);
  Domain* domain = mission != nullptr ? mission->GetDomain() : nullptr;
  // Only a real boolean true restricts the answer to the mission's own domain; a number or string
  // in second place is ignored, unlike in EndMission.
  const bool ownOnly = count == 2 && lua_isboolean(state, 2) && lua_toboolean(state, 2) != 0;
  // A mission without a domain of its own falls back to the one found through its parents.
  if (domain == nullptr && mission != nullptr && !ownOnly) domain = Mission::GetParentDomain(mission);
  PushPointerOrNil(domain, state);
  return 1;
}

int Game_ClearDomain(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Resolves a domain argument, such as the pointer GetDomainForMission returns, and deletes the
  // entities in it.
  if (Domain* domain = ToDomainArg(state, 1)) domain->DeleteEntities();
  return 0;
}

int Game_LoadMissionDataState(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 2 || count > 5) return 0;
  Mission* mission = ScriptToMission(state, 1);
  if (mission == nullptr) return 0;
  vec3 position(0.0f, 0.0f, 0.0f);
  // The third argument decides for all three coordinates: when it is missing or nil, the position
  // stays at the origin even if a fourth or fifth argument follows.
  if (Present(state, 3)) position = vec3(MissionArgFloat(state, 3), MissionArgFloat(state, 4), MissionArgFloat(state, 5));
  LoadMissionDataState(MissionArgName(state, 2), mission, position);
  return 0;
}

int Game_PreloadMissionCutscene(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Mission* mission = ScriptToMission(state, 1);
  const char* name = LuaToResourceName(state, 2);
  RsRef<Cutscene> cutscene = Cutscene::FindByName(name);
  // Checked before the clump is created, so an unknown cutscene or mission leaves no empty clump
  // behind.
  if (mission == nullptr || !cutscene.IsValid()) return 0;
  Clump* clump = Clump::CreateNamed(name);
  if (clump == nullptr) return 0;
  // The cutscene goes into the clump before the clump is handed over for preloading, since the
  // clump is what gets loaded.
  Clump::AddResource(cutscene.Handle(), clump);
  PreloadCutsceneClump(mission, clump);
  return 0;
}

int Game_EnableCancelTriggers(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Only false and nil switch the triggers off; 0 switches them on.
  g_cancelTriggersEnabled = lua_toboolean(state, 1) != 0;
  return 0;
}

int Game_AreCancelTriggersEnabled(lua_State* state) {
  lua_pushboolean(state, g_cancelTriggersEnabled ? 1 : 0);
  return 1;
}

int Game_GetMissionContact(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Mission* mission = ScriptToMission(state, 1);
  Entity* contact = mission != nullptr ? mission->GetContact() : nullptr;
  // A mission without a contact returns no value, not nil.
  if (contact == nullptr) return 0;
  lua_pushlightuserdata(state, contact);
  return 1;
}

// ---- Notification functions ----------------------------------------------------------------

int Game_NotifyOnTimer(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  Mission* mission = ScriptToMission(state, 2);
  if (mission == nullptr) return 0;
  const Name name = Present(state, 3) ? MissionArgName(state, 3) : Name::Intern("Test", kNAME_Static);
  return ReturnNotification(state, new TimerNotification(mission, MissionArgFloat(state, 1), name));
}

int Game_NotifyOnKilled(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 2);
  if (entity == nullptr || mission == nullptr) return 0;
  return ReturnNotification(state, new KilledNotification(mission, entity));
}

// The mission comes last, after the entity and the celebration name; the notification answers only
// to a done message with that celebration's id.
int Game_NotifyOnCelebrationDone(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Entity* entity = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 3);
  if (entity == nullptr || mission == nullptr) return 0;
  return ReturnNotification(state, new CelebrationDoneNotification(mission, entity, MissionArgName(state, 2)));
}

int Game_NotifyOnAccomplishment(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Mission* mission = ScriptToMission(state, 2);
  if (mission == nullptr) return 0;
  return ReturnNotification(state, new AccomplishmentNotification(mission, MissionArgName(state, 1)));
}

// Arguments are item, count, entity and mission. The count goes through ScriptCountArg, so
// fractions are cut and huge values are clamped instead of wrapping.
int Game_NotifyOnItemReceived(lua_State* state) {
  if (lua_gettop(state) != 4) return 0;
  Entity* entity = MissionArgEntity(state, 3);
  Mission* mission = ScriptToMission(state, 4);
  if (entity == nullptr || mission == nullptr) return 0;
  return ReturnNotification(
      state, new ItemReceivedNotification(mission, MissionArgName(state, 1), ScriptCountArg(state, 2), entity));
}

int Game_NotifyOnMessageReceived(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Entity* entity = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 3);
  if (entity == nullptr || mission == nullptr) return 0;
  return ReturnNotification(state, new OnMessageReceivedNotification(mission, entity, MissionArgName(state, 2)));
}

int Game_NotifyOnBattleFinished(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 2);
  if (entity == nullptr || mission == nullptr) return 0;
  return ReturnNotification(state, new OnBattleFinishedNotification(mission, entity));
}

// The four trigger functions: a trigger name, the mission, then an
// optional entity or a type name.
int NotifyOnTrigger(lua_State* state, bool entered, bool byType) {
  const int count = lua_gettop(state);
  // The conditional covers the whole rest of the test: by type exactly three arguments are
  // required, otherwise two or three.
  if (byType ? count != 3 : count != 2 && count != 3) return 0;
  Mission* mission = ScriptToMission(state, 2);
  if (mission == nullptr) return 0;
  Entity* watched = nullptr;
  Name typeName;
  if (byType) {
    typeName = MissionArgName(state, 3);
  } else if (Present(state, 3)) {
    watched = MissionArgEntity(state, 3);
    // An entity that was given but cannot be resolved stops the call. Going on with null would
    // make the same request as naming no entity at all.
    if (watched == nullptr) return 0;
  }
  return ReturnNotification(
      state, TriggerNotification::Create(mission, MissionArgName(state, 1), entered, watched, typeName));
}

int Game_NotifyOnTriggerEntered(lua_State* state) { return NotifyOnTrigger(state, true, false); }
int Game_NotifyOnTriggerExited(lua_State* state) { return NotifyOnTrigger(state, false, false); }
int Game_NotifyOnEntOfTypeEnteredTrigger(lua_State* state) { return NotifyOnTrigger(state, true, true); }
int Game_NotifyOnEntOfTypeExitedTrigger(lua_State* state) { return NotifyOnTrigger(state, false, true); }

// The speaker must already be playing this line when the call is made, because the notification
// joins the current voice line in its constructor. Called too early, it still returns a handle but
// never fires.
int Game_NotifyOnSayLineDone(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Entity* speaker = MissionArgEntity(state, 2);
  Mission* mission = ScriptToMission(state, 3);
  if (speaker == nullptr || mission == nullptr) return 0;
  const LineCode line = LineCode::Intern(LuaToStringOrEmpty(1, state));
  return ReturnNotification(state, new SayLineDoneNotification(mission, speaker, line));
}

// A handle comes back even if the speaker has no voice or no set of that name; such a notification
// simply never fires.
int Game_NotifyOnDialogSetDone(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Entity* speaker = MissionArgEntity(state, 2);
  Mission* mission = ScriptToMission(state, 3);
  if (speaker == nullptr || mission == nullptr) return 0;
  return ReturnNotification(state, new DialogSetDoneNotification(mission, MissionArgName(state, 1), speaker));
}

int Game_NotifyOnEntityOnScreen(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 3 && count != 4) return 0;
  Entity* entity = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 2);
  Entity* viewer = MissionArgEntity(state, 3);
  if (entity == nullptr || mission == nullptr || viewer == nullptr) return 0;
  // A negative distance means no limit, so leaving out the fourth argument accepts the entity at
  // any range.
  const f32 maxDistance = Present(state, 4) ? MissionArgFloat(state, 4) : -1.0f;
  return ReturnNotification(state, new EntityOnScreenNotification(mission, entity, viewer, maxDistance));
}

int Game_NotifyOnCutsceneDone(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Mission* mission = ScriptToMission(state, 3);
  if (mission == nullptr) return 0;
  // A cutscene the manager plays, else any live object (which is then no
  // cutscene); anything else names no object.
  CutsceneRef* cutscene = nullptr;
  CutsceneManager* manager = CutsceneManager::Get();
  // FindRef gets the raw address only if the value is light userdata and a manager exists;
  // otherwise the cutscene stays null and the next test decides.
  if (lua_type(state, 1) == LUA_TLIGHTUSERDATA && manager != nullptr)
    cutscene = manager->FindRef(lua_touserdata(state, 1));
  // With no matching cutscene, a live object still yields a notification, but one that listens to
  // nothing and never fires. A value that names neither ends the call without a result.
  if (cutscene == nullptr && LuaToEntity(1, state, nullptr) == nullptr) return 0;
  return ReturnNotification(state, new CutsceneDoneNotification(mission, cutscene, MissionArgName(state, 2)));
}

// Arguments are the entity, the target's x, y and z, then the mission. The path request is made by
// the constructor, from where the entity stands at this moment.
int Game_NotifyOnEntityPathableToPoint(lua_State* state) {
  if (lua_gettop(state) != 5) return 0;
  Entity* entity = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 5);
  if (entity == nullptr || mission == nullptr) return 0;
  const vec3 target(MissionArgFloat(state, 2), MissionArgFloat(state, 3), MissionArgFloat(state, 4));
  return ReturnNotification(state, new EntityPathableToPointNotification(mission, entity, target));
}

// One notification reports a single apple and then leaves the bucket, so a script that follows
// several apples must call this again for each.
int Game_NotifyOnAppleBobbed(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* bucket = MissionArgEntity(state, 1);
  Mission* mission = ScriptToMission(state, 2);
  if (bucket == nullptr || mission == nullptr) return 0;
  return ReturnNotification(state, new AppleBobbedNotification(mission, bucket));
}

int Game_RemoveNotification(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Mission* mission = ScriptToMission(state, 2);
  // The type test matters because lua_touserdata gives null for numbers, strings and nil, and the
  // block address for full userdata; neither is a handle made by ReturnNotification.
  if (mission == nullptr || lua_type(state, 1) != LUA_TLIGHTUSERDATA) return 0;
  // Only compared with the mission's own notifications, never read.
  mission->RemoveNotification(lua_touserdata(state, 1));
  return 0;
}

// ---- Debug aids --------------------------------------------------------------------------------

int Debug_PrintNotification(lua_State* state) {
  (void)lua_touserdata(state, 1);
  return 0;
}

int Debug_RsLogLabel(lua_State* state) {
  LuaToStringOrEmpty(1, state);
  return 0;
}

}  // namespace

// Turns a Lua number into a 32-bit count without an out-of-range cast, which C++ leaves undefined.
// 2.9 gives 2, -2.9 gives -2, and 3000000000 gives 2147483647. Values that are not numeric give 0,
// since lua_tonumber returns 0 for them.
s32 ScriptCountArg(lua_State* state, int index) {
  const f64 value = lua_tonumber(state, index);
  // NaN fails both comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  // The lowest value is spelt as a subtraction because 2147483648 does not fit a 32-bit int
  // literal before the minus sign is applied.
  if (value <= -2147483648.0) return s32(-2147483647 - 1);
  return s32(value);
}

void SetCancelTriggersEnabled(bool enabled) { g_cancelTriggersEnabled = enabled; }

bool AreCancelTriggersEnabled() { return g_cancelTriggersEnabled; }

// Runs once per process: later calls return at the flag, which keeps the same names from being
// appended to the binding tables twice. The flag is a plain bool, so calls must not overlap on
// different threads.
void RegisterMissionTreeScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The notification and cutscene types are registered before the functions that create or look up
  // such objects become available to scripts.
  RegisterMissionNotificationTypes();
  RegisterCutsceneType();
  // The strings are the names scripts call, each the C++ function's name without its Game_ prefix.
  // Renaming a string breaks the scripts that use it, while renaming the function does not.
  static const ScriptBindingEntry kGameEntries[] = {
      {"PrintMissionTree", &Game_PrintMissionTree},
      {"FailMission", &Game_FailMission},
      {"CancelMission", &Game_CancelMission},
      {"CompleteMission", &Game_CompleteMission},
      {"EndMission", &Game_EndMission},
      {"GetMissionName", &Game_GetMissionName},
      {"IsMissionStarted", &Game_IsMissionStarted},
      {"GetGameMission", &Game_GetGameMission},
      {"GetGoMission", &Game_GetGoMission},
      {"GetExclusiveMission", &Game_GetExclusiveMission},
      {"GetMission", &Game_GetMission},
      {"SetMissionTitleAndDescription", &Game_SetMissionTitleAndDescription},
      {"GetMissionParent", &Game_GetMissionParent},
      {"GetActiveMission", &Game_GetActiveMission},
      {"GetPrimaryMission", &Game_GetPrimaryMission},
      {"GetDomainForMission", &Game_GetDomainForMission},
      {"ClearDomain", &Game_ClearDomain},
      {"LoadMissionDataState", &Game_LoadMissionDataState},
      {"PreloadMissionCutscene", &Game_PreloadMissionCutscene},
      {"EnableCancelTriggers", &Game_EnableCancelTriggers},
      {"AreCancelTriggersEnabled", &Game_AreCancelTriggersEnabled},
      {"GetMissionContact", &Game_GetMissionContact},
      {"NotifyOnTimer", &Game_NotifyOnTimer},
      {"NotifyOnKilled", &Game_NotifyOnKilled},
      {"NotifyOnCelebrationDone", &Game_NotifyOnCelebrationDone},
      {"NotifyOnAccomplishment", &Game_NotifyOnAccomplishment},
      {"NotifyOnItemReceived", &Game_NotifyOnItemReceived},
      {"NotifyOnMessageReceived", &Game_NotifyOnMessageReceived},
      {"NotifyOnBattleFinished", &Game_NotifyOnBattleFinished},
      {"NotifyOnTriggerEntered", &Game_NotifyOnTriggerEntered},
      {"NotifyOnTriggerExited", &Game_NotifyOnTriggerExited},
      {"NotifyOnEntOfTypeEnteredTrigger", &Game_NotifyOnEntOfTypeEnteredTrigger},
      {"NotifyOnEntOfTypeExitedTrigger", &Game_NotifyOnEntOfTypeExitedTrigger},
      {"NotifyOnSayLineDone", &Game_NotifyOnSayLineDone},
      {"NotifyOnDialogSetDone", &Game_NotifyOnDialogSetDone},
      {"NotifyOnEntityOnScreen", &Game_NotifyOnEntityOnScreen},
      {"NotifyOnCutsceneDone", &Game_NotifyOnCutsceneDone},
      {"NotifyOnEntityPathableToPoint", &Game_NotifyOnEntityPathableToPoint},
      {"NotifyOnAppleBobbed", &Game_NotifyOnAppleBobbed},
      {"RemoveNotification", &Game_RemoveNotification},
  };
  for (const ScriptBindingEntry& entry : kGameEntries) g_gameScriptBindings.Append(entry.name, entry.function);
  // These two go into the debug table, apart from the game functions above.
  g_debugScriptBindings.Append("PrintNotification", &Debug_PrintNotification);
  g_debugScriptBindings.Append("RsLogLabel", &Debug_RsLogLabel);
}
