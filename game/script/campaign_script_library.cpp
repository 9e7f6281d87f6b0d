/*
 * Lets campaign scripts read and change the state held by the current WispRules, and keeps a table
 * of quest missions with copies of their objectives. A typical bound function checks its argument
 * count, fetches the rules, converts its arguments and hands the work to the rules or to a
 * mission. The mission table is one shared static that CollectVividMissions rebuilds; the
 * functions that count or read objectives by mission name see what the last rebuild left, so a
 * collection has to come before them. Titles and descriptions are looked up in the live mission
 * tree instead.
 */
#include "game/script/campaign_script_library.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "audio/sound_service.h"
#include "core/containers/handle_pool.h"
#include "core/math/quat.h"
#include "core/text/line_code.h"
#include "core/text/string.h"
#include "effects/effect_manager.h"
#include "effects/effect_ref.h"
#include "effects/play_effect.h"
#include "game/mission/vivid_objective_type.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "object/values/sound_cue.h"
#include "resource/names/rs_name_resolver.h"

namespace {

constexpr const char kVividCompleteEffect[] = "Particles/Effects/Vessa/VividComplete/VividComplete";
constexpr const char kVividCompleteSound[] = "SFX/UI/Experience/VividComplete";

// What any entity reports to the scripts that ask for battle numbers.
constexpr double kScriptHealthPoints = 57;
constexpr double kScriptAttackPoints = 12;
constexpr double kScriptMaxAttackPoints = 20;

// ---- arguments and results ---------------------------------------------------

bool ArgCount(lua_State* state, int count) { return lua_gettop(state) == count; }

// The current rules for a call with exactly `count` arguments; null (the
// function returns nothing) for another count or without a running game.
WispRules* RulesForCall(lua_State* state, int count) {
  // The count is tested first, so a miscounted call never asks for the rules. Callers treat both
  // failures alike and push nothing, which is no result at all rather than a nil.
  return ArgCount(state, count) ? GetCurrentWispRules() : nullptr;
}

// lua_tonumber converts numeric text and gives 0 for other non-numbers, so "12" arrives as 12 and
// a table as 0. Callers that demand a positive amount therefore ignore a wrong type without a
// separate test.
s32 IntArg(lua_State* state, int index) { return ScriptNumberToInt32(lua_tonumber(state, index)); }

// Flags, companions and achievements are names; a non-text names "".
Name NameArg(lua_State* state, int index) { return Name::Intern(LuaToStringOrEmpty(index, state), kNAME_Copy); }

// The downcast is right only for an object of the Entity type, which is why that type goes into
// the lookup. Callers must test for null.
Entity* EntityArg(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// Pushes exactly one value either way, so a caller can promise a fixed number of results even when
// a text is missing.
void PushTextOrNil(lua_State* state, const char* text) {
  if (text == nullptr)
    lua_pushnil(state);
  else
    lua_pushstring(state, text);
}

// ---- shared stubs ------------------------------------------------------------

int NothingStub(lua_State*) { return 0; }

// To a script this is the same as NothingStub: the stack top is read and dropped, and no value
// comes back.
int CountStub(lua_State* state) {
  (void)lua_gettop(state);
  return 0;
}

int TrueStub(lua_State* state) { return LuaReturnBool(state, true); }

// ---- progress ----------------------------------------------------------------

int Lua_AddExperiencePoints(lua_State* state) {
  // Counts for itself instead of going through RulesForCall, because the second argument is
  // optional.
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr) return 0;
  const s32 amount = IntArg(state, 1);
  // Dropped before the cast to u32 below, which would turn -1 into 4294967295 points.
  if (amount <= 0) return 0;
  // An absent, nil or false second argument leaves the celebration on. In Lua the number 0 is
  // true, so passing 0 suppresses it just as true does.
  const bool noCelebration = count == 2 && !lua_isnil(state, 2) && lua_toboolean(state, 2) != 0;
  rules->AddExperience(u32(amount), !noCelebration, true);
  return 0;
}

int Lua_GetExperiencePoints(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNumber(state, rules->ExperiencePoints) : 0;
}

int Lua_GetMaxLevel(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNumber(state, rules->GetMaxLevel()) : 0;
}

int Lua_GetExperienceLevel(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  if (rules == nullptr) return 0;
  // Only there to receive the second output of GetLevelForExperience; the level is the return
  // value and the points are not used here.
  u32 pointsToNext = 0;
  return LuaReturnNumber(state, rules->GetLevelForExperience(&pointsToNext));
}

// Gives the total at which the next level starts, not the distance to it: with 900 points held and
// 100 still missing the result is 1000.
int Lua_GetXPToNextLevel(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  if (rules == nullptr) return 0;
  u32 pointsToNext = 0;
  rules->GetLevelForExperience(&pointsToNext);
  // Summed in 64 bits: the total is a script number, not a wrapped u32.
  return LuaReturnNumber(state, double(u64(rules->ExperiencePoints) + pointsToNext));
}

int Lua_GetPercentXPThisLevel(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNumber(state, rules->GetPercentXPThisLevel()) : 0;
}

int Lua_AddCandyAmount(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  if (rules == nullptr) return 0;
  const s32 amount = IntArg(state, 1);
  // Zero and negative amounts stop here, since the cast would turn -5 into 4294967291 pieces.
  if (amount > 0) rules->AddCandy(u32(amount));
  return 0;
}

int Lua_SubCandyAmount(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  if (rules == nullptr) return 0;
  const s32 amount = IntArg(state, 1);
  if (amount <= 0) return 0;
  // Compared before subtracting because both sides are unsigned: 30 held less 50 would wrap to
  // 4294967276, so the result is set to 0 instead.
  rules->CandyAmount = rules->CandyAmount < u32(amount) ? 0 : rules->CandyAmount - u32(amount);
  return 0;
}

int Lua_GetTotalCandyAmount(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNumber(state, rules->TotalCandyAmount) : 0;
}

int Lua_GetCandyAmount(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNumber(state, rules->CandyAmount) : 0;
}

// Without a local inventory there is no result, not a 0, so a script can tell a missing bag from
// an empty limit.
int Lua_GetMaxCandyAmount(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  CoInventory* inventory = rules != nullptr ? rules->GetLocalInventory() : nullptr;
  return inventory != nullptr ? LuaReturnNumber(state, inventory->GetCandyBagCapacity()) : 0;
}

// The high score of an apple-bobbing location (1 suburbs, 2 mall, 3
// country), or null.
u32* BobbingScore(WispRules& rules, s32 location) {
  // Setter and getter share this one mapping from location to field. The pointer leads into the
  // rules object itself, so it is for use within the same call and not for keeping.
  switch (location) {
    case 1:
      return &rules.SuburbsBobbingHighScore;
    case 2:
      return &rules.MallBobbingHighScore;
    case 3:
      return &rules.CountryBobbingHighScore;
    default:
      return nullptr;
  }
}

// Takes the score first and the location second. A score of 0 or less is ignored, so this call
// cannot clear a held score, and a location outside 1 to 3 changes nothing.
int Lua_SetBobbingHighScore(lua_State* state) {
  WispRules* rules = RulesForCall(state, 2);
  if (rules == nullptr) return 0;
  const s32 score = IntArg(state, 1);
  if (score <= 0) return 0;
  // The game compares with the old score itself: a lower one replaces it too.
  if (u32* held = BobbingScore(*rules, IntArg(state, 2))) *held = u32(score);
  return 0;
}

int Lua_GetBobbingHighScore(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  if (rules == nullptr) return 0;
  const u32* held = BobbingScore(*rules, IntArg(state, 1));
  // A location outside 1 to 3 reads as 0, the same answer as a location whose held score is 0.
  return LuaReturnNumber(state, held != nullptr ? *held : 0);
}

int Lua_IsPlayerVessa(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnBool(state, rules->PlayerIsVessa) : 0;
}

int Lua_SetLevel(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  if (rules == nullptr) return 0;
  const s32 level = IntArg(state, 1);
  // The upper bound follows the length of kXPTable, so it moves with the table. It must hold
  // before the entry is read below, where level 1 uses entry 0 and the highest level the last
  // entry.
  if (level < 1 || level > s32(sizeof(kXPTable) / sizeof(kXPTable[0]))) return 0;
  // AddExperience adds to what is held, so the points start again from 0. Without this step a
  // player with points would land above the start of the level asked for, and a lower level could
  // not be set at all.
  rules->ExperiencePoints = 0;
  rules->AddExperience(kXPTable[level - 1], false, false);
  return 0;
}

int Lua_IsDLCGame(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnBool(state, rules->IsDLCGame) : 0;
}

int Lua_UnlockAchievement(lua_State* state) {
  if (WispRules* rules = RulesForCall(state, 1)) rules->UnlockAchievement(NameArg(state, 1));
  return 0;
}

int Lua_FakeJumpRampForAchievement(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  Entity* ramp = EntityArg(state, 1);
  if (rules == nullptr || ramp == nullptr) return 0;
  // The ramp's name doubles as a quest flag, so each ramp counts once.
  const Name flag = ramp->GetName();
  // A repeated jump ends here, before the counter moves. Two ramps that share a name share the
  // flag and count as one.
  if (rules->HasVividAccomplishment(flag)) return 0;
  // Stops at the largest u32 instead of wrapping to 0, which would put the counter back below the
  // limit tested next.
  if (rules->RobotRampJumos != 0xFFFFFFFFu) ++rules->RobotRampJumos;
  // With 14 ramps counted before, the increment gives 15 and the check runs for the first time; it
  // runs again for each new ramp after that.
  if (rules->RobotRampJumos > 14) rules->CheckRobotRampsAchievement();
  rules->AddVividAccomplishment(flag);
  return 0;
}

// ---- quests ------------------------------------------------------------------

int Lua_IsVividAccomplishmentDone(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  return rules != nullptr ? LuaReturnBool(state, rules->HasVividAccomplishment(NameArg(state, 1))) : 0;
}

int Lua_AddVividAccomplishment(lua_State* state) {
  if (WispRules* rules = RulesForCall(state, 1)) rules->AddVividAccomplishment(NameArg(state, 1));
  return 0;
}

int Lua_RemoveVividAccomplishment(lua_State* state) {
  if (WispRules* rules = RulesForCall(state, 1)) rules->RemoveVividAccomplishment(NameArg(state, 1));
  return 0;
}

int Lua_PlayVividCompleteEffect(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  Entity* player = rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
  if (player == nullptr) return 0;
  CoTransform* transform = player->GetComponent<CoTransform>();
  // A player without a transform still gets the effect, at the world origin; in the same way a
  // player without a world gets world type 0 below.
  const vec3 position = transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
  SimWorld* world = player->GetWorld();
  const s32 worldId = world != nullptr ? s32(world->GetWorldType()) : 0;
  const RsTypeDescriptor* effectType = RsTypeOf<Effect>::Descriptor();
  // The name lookup needs the type descriptor. Without one the null reference is passed on, and
  // the sound below is still played.
  const RsRef<Effect> effect(effectType != nullptr ? ResolveResourceIdLocked(kVividCompleteEffect, effectType)
                                                   : RsRef<Effect>::kNull);
  // The call wants a handle to fill in, but it stays local: nothing here can move or stop the
  // effect later. The sound handle below is treated the same way.
  PoolHandle effectHandle;
  PlayEffect(EffectManager::Get(), effectHandle, effect, position, 1.0f, quat::Identity(), worldId, nullptr, -1,
             1.0f, true);
  SoundCue cue;
  cue.Name = Name::Intern(kVividCompleteSound);
  PoolHandle soundHandle;
  PlaySoundEvent(cue, soundHandle);
  return 0;
}

// The mission whose objective table a script means: the nearest of the
// mission and its ancestors that has a mission code, the game mission at
// the latest.
Mission* ObjectiveMission(lua_State* state, int index) {
  // An uncoded step inside an uncoded stage of a coded mission climbs two levels and ends at that
  // mission. The climb also ends where there is no parent, so an uncoded root is returned as it
  // is, and null comes back only when the argument names no mission.
  Mission* mission = ScriptToMission(state, index);
  while (mission != nullptr && mission->GetCode().IsEmpty() && mission->GetParent() != nullptr)
    mission = mission->GetParent();
  return mission;
}

// Works in two steps, from name to reference and from reference to objective data. Adding needs
// only the reference, while removing needs the data for its alias. Null is a possible answer that
// the caller has to test.
const VividObjective* ObjectiveArg(lua_State* state, int index) {
  return GetVividObjective(FindVividObjectiveRef(LuaToResourceName(state, index)));
}

int Lua_AddVividObjective(lua_State* state) {
  if (RulesForCall(state, 2) == nullptr) return 0;
  const RsRef<VividObjective> objective = FindVividObjectiveRef(LuaToResourceName(state, 1));
  // An objective already shown keeps its entry.
  if (Mission* mission = ObjectiveMission(state, 2)) mission->AddObjective(objective);
  return 0;
}

int Lua_HasVividObjective(lua_State* state) {
  if (RulesForCall(state, 2) == nullptr) return 0;
  Mission* mission = ObjectiveMission(state, 2);
  // The first argument goes in as a plain name, where AddVividObjective resolves a resource from
  // it. A mission that cannot be found answers false rather than giving no result.
  return LuaReturnBool(state, mission != nullptr && mission->HasObjective(NameArg(state, 1)));
}

int Lua_RemoveVividObjective(lua_State* state) {
  if (RulesForCall(state, 2) == nullptr) return 0;
  const VividObjective* objective = ObjectiveArg(state, 1);
  Mission* mission = ObjectiveMission(state, 2);
  // A mission drops an objective by its alias, so the resource is looked up just to read that
  // field. If either the objective or the mission is not found, nothing changes.
  if (objective != nullptr && mission != nullptr) mission->RemoveObjective(objective->ObjectiveAlias);
  return 0;
}

int Lua_GetActiveVividMissions(lua_State* state) {
  if (RulesForCall(state, 0) == nullptr) return 0;
  // Rebuilding here has an effect beyond this call: GetNumQuestsForMission and GetVividForMission
  // read the same table and answer from this state until the next collection.
  CollectVividMissions();
  const VividMissionTable& table = GetVividMissionTable();
  // One result per mission, each pushed only where the stack has grown to
  // hold it: a list longer than the stack can take is cut with a warning.
  Array<Name> names(kMEMTAG_Container);
  names.Reserve(table.Count());
  // Walks the slots up to Capacity, not Count, because used entries lie among empty ones: with 3
  // missions in 8 slots the loop looks at 8 and takes 3. The names therefore come in table order,
  // which need not be the order of the missions.
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i)) names.PushBack(table.KeyAt(i));
  return LuaReturnNames(state, names, "GetActiveVividMissions");
}

// Title first, description second, and two results in each case once the rules are there. An
// unknown mission gives two nils, a mission without line codes two empty strings. Both lookups
// search the live missions, so no collection is needed beforehand.
int Lua_GetMissionTitleAndDescription(lua_State* state) {
  if (RulesForCall(state, 1) == nullptr) return 0;
  const Name name = NameArg(state, 1);
  PushTextOrNil(state, GetMissionTitle(name));
  PushTextOrNil(state, GetMissionDescription(name));
  return 2;
}

int Lua_GetNumQuestsForMission(lua_State* state) {
  if (RulesForCall(state, 1) == nullptr) return 0;
  // Reads the table as it stands and collects nothing itself. A mission that has started since the
  // last collection is not found and counts 0, the same as a mission without objectives.
  const Array<VividObjective>* objectives = GetVividMissionTable().Find(NameArg(state, 1));
  return LuaReturnNumber(state, objectives != nullptr ? objectives->Count() : 0);
}

int Lua_GetVividForMission(lua_State* state) {
  if (RulesForCall(state, 2) == nullptr) return 0;
  const Array<VividObjective>* objectives = GetVividMissionTable().Find(NameArg(state, 1));
  const s32 index = IntArg(state, 2);
  // Valid indexes run from 0 to Count() - 1: with 3 objectives, 2 is the last and 3 gets the blank
  // answer. That answer has four values like a real one, so a script can unpack both the same way.
  if (objectives == nullptr || index < 0 || u32(index) >= objectives->Count()) {
    lua_pushboolean(state, 0);
    lua_pushstring(state, "");
    lua_pushstring(state, "");
    lua_pushstring(state, "");
    return 4;
  }
  // Refers to the copy inside the table, which the next collection replaces. lua_pushstring copies
  // each text, so the results a script holds do not depend on the table any more.
  const VividObjective& objective = (*objectives)[u32(index)];
  lua_pushboolean(state, objective.bChecked ? 1 : 0);
  lua_pushstring(state, LineCode::GetName(objective.DescriptionLineCode));
  lua_pushstring(state, LineCode::GetName(objective.CounterLineCode));
  lua_pushstring(state, objective.IconAlias.Text());
  return 4;
}

// ---- party -------------------------------------------------------------------

int Lua_GetCompanions(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNames(state, rules->Companions, "GetCompanions") : 0;
}

int Lua_AddCompanion(lua_State* state) {
  if (WispRules* rules = RulesForCall(state, 1)) rules->AddCompanion(NameArg(state, 1));
  return 0;
}

int Lua_RemoveCompanion(lua_State* state) {
  if (WispRules* rules = RulesForCall(state, 1)) rules->RemoveCompanion(NameArg(state, 1));
  return 0;
}

int Lua_GetCompanionCount(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  return rules != nullptr ? LuaReturnNumber(state, rules->Companions.Count()) : 0;
}

int Lua_GetCompanionEntity(lua_State* state) {
  WispRules* rules = RulesForCall(state, 1);
  if (rules == nullptr) return 0;
  // A negative index reads as one past any party.
  PushPointerOrNil(rules->GetCompanion(u32(IntArg(state, 1))), state);
  return 1;
}

int Lua_GetPartyZuzirezs(lua_State* state) {
  WispRules* rules = RulesForCall(state, 0);
  if (rules == nullptr) return 0;
  Array<Name> costumes;
  rules->GetPartyZuzirezs(costumes);
  return LuaReturnNames(state, costumes, "GetPartyZuzirezs");
}

int Lua_RestoreSavedOutfits(lua_State* state) {
  if (WispRules* rules = RulesForCall(state, 0)) rules->RestoreSavedOutfits();
  return 0;
}

// The battle numbers scripts read: the same for every entity.
int PushEntityNumber(lua_State* state, double value) {
  // The entity supplies nothing but its existence: the argument has to resolve to one, otherwise
  // there is no result, and the value passed in is returned unchanged.
  if (RulesForCall(state, 1) == nullptr || EntityArg(state, 1) == nullptr) return 0;
  return LuaReturnNumber(state, value);
}

int Lua_GetHealthPoints(lua_State* state) { return PushEntityNumber(state, kScriptHealthPoints); }
int Lua_GetAttackPoints(lua_State* state) { return PushEntityNumber(state, kScriptAttackPoints); }
int Lua_GetMaxAttackPoints(lua_State* state) { return PushEntityNumber(state, kScriptMaxAttackPoints); }

// ---- the quest-mission table ---------------------------------------------------

VividMissionTable& MissionTable() {
  // Built on first use, so it does not depend on the order in which other statics are initialised.
  // Each table function in this namespace and below works on this one object.
  static VividMissionTable table;
  return table;
}

// Null covers two cases, no rules and rules without a root mission; callers treat them alike.
Mission* CurrentRootMission() {
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr ? rules->GetRootMission() : nullptr;
}

void EnterMission(VividMissionTable& table, const Mission* mission) {
  // Two children of one name: the first one counts, as FindVividMission
  // finds it.
  if (table.Find(mission->GetName()) != nullptr) return;
  // These pointers lead to objectives the table does not own, so they are used only to make the
  // copies below and are dropped on return.
  Array<const VividObjective*> loaded(kMEMTAG_Container);
  mission->CollectObjectives(loaded);
  Array<VividObjective> objectives(kMEMTAG_Container);
  for (const VividObjective* objective : loaded) objectives.PushBack(*objective);
  // A mission without objectives is entered with an empty list, so it still shows among the active
  // missions, with 0 quests.
  table.Set(mission->GetName(), objectives);
}

}  // namespace

void CollectVividMissions() {
  VividMissionTable& table = MissionTable();
  // Cleared before the root is tested, so that without a running game the table ends up empty
  // instead of showing the missions of the last one.
  table.Clear();
  Mission* root = CurrentRootMission();
  if (root == nullptr) return;
  // The root goes in first and without a test for a mission code. Since EnterMission keeps the
  // first entry of a name, the root wins over a child of the same name, which matches the search
  // order of FindVividMission.
  EnterMission(table, root);
  Array<Mission*> coded(kMEMTAG_Container);
  Mission::CollectCodedChildren(root, coded);
  for (const Mission* child : coded) EnterMission(table, child);
}

const VividMissionTable& GetVividMissionTable() { return MissionTable(); }

void FreeVividMissions() {
  VividMissionTable& table = MissionTable();
  // Emptied before the rehash, so no entries have to be carried over into the smaller storage. The
  // table object itself stays, being a static.
  table.Clear();
  table.Rehash(1);
}

// Asks for no mission code, unlike the collection of children, so a mission can have a title to
// show without having an entry in the table.
Mission* FindVividMission(const Name& name) {
  Mission* root = CurrentRootMission();
  if (root == nullptr) return nullptr;
  if (root->GetName() == name) return root;
  return root->FindChild(name);
}

// Null and "" mean different things: no such mission, and a mission without a title line code.
// PushTextOrNil turns the first into nil for scripts. The text stays someone else's, so the caller
// must not free it.
const char* GetMissionTitle(const Name& name) {
  const Mission* mission = FindVividMission(name);
  if (mission == nullptr) return nullptr;
  return mission->GetTitleLineCode().IsEmpty() ? "" : mission->GetTitleLineCode().Text();
}

const char* GetMissionDescription(const Name& name) {
  const Mission* mission = FindVividMission(name);
  if (mission == nullptr) return nullptr;
  return mission->GetDescriptionLineCode().IsEmpty() ? "" : mission->GetDescriptionLineCode().Text();
}

void RegisterCampaignScriptFunctions() {
  // A second call leaves before appending, which would otherwise put each name into the tables
  // twice. A plain flag is enough because registration runs before other threads exist.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // This call and the next come before the entries are appended, so no function can be reached
  // through the table ahead of the types it relies on.
  WispRules::GetStaticType();
  RegisterVividObjectiveType();
  // Static, so the names and function pointers live as long as the process, whatever the binding
  // table keeps of them. Entries are appended in this order.
  static const ScriptBindingEntry kGameEntries[] = {
      {"AddExperiencePoints", &Lua_AddExperiencePoints},
      {"GetExperiencePoints", &Lua_GetExperiencePoints},
      {"GetMaxLevel", &Lua_GetMaxLevel},
      {"GetExperienceLevel", &Lua_GetExperienceLevel},
      {"GetXPToNextLevel", &Lua_GetXPToNextLevel},
      {"GetPercentXPThisLevel", &Lua_GetPercentXPThisLevel},
      {"AddCandyAmount", &Lua_AddCandyAmount},
      {"SubCandyAmount", &Lua_SubCandyAmount},
      {"GetTotalCandyAmount", &Lua_GetTotalCandyAmount},
      {"GetCandyAmount", &Lua_GetCandyAmount},
      {"GetMaxCandyAmount", &Lua_GetMaxCandyAmount},
      {"SetBobbingHighScore", &Lua_SetBobbingHighScore},
      {"GetBobbingHighScore", &Lua_GetBobbingHighScore},
      {"IsPlayerVessa", &Lua_IsPlayerVessa},
      {"SetLevel", &Lua_SetLevel},
      {"IsDLCGame", &Lua_IsDLCGame},
      {"UnlockAchievement", &Lua_UnlockAchievement},
      {"FakeJumpRampForAchievement", &Lua_FakeJumpRampForAchievement},
      {"IsVividAccomplishmentDone", &Lua_IsVividAccomplishmentDone},
      {"AddVividAccomplishment", &Lua_AddVividAccomplishment},
      {"RemoveVividAccomplishment", &Lua_RemoveVividAccomplishment},
      {"PrintVividAccomplishments", &CountStub},
      {"PlayVividCompleteEffect", &Lua_PlayVividCompleteEffect},
      {"AddVividObjective", &Lua_AddVividObjective},
      {"HasVividObjective", &Lua_HasVividObjective},
      {"RemoveVividObjective", &Lua_RemoveVividObjective},
      {"PrintObjectives", &NothingStub},
      {"GetActiveVividMissions", &Lua_GetActiveVividMissions},
      {"GetMissionTitleAndDescription", &Lua_GetMissionTitleAndDescription},
      {"GetNumQuestsForMission", &Lua_GetNumQuestsForMission},
      {"GetVividForMission", &Lua_GetVividForMission},
      {"GetCompanions", &Lua_GetCompanions},
      {"AddCompanion", &Lua_AddCompanion},
      {"RemoveCompanion", &Lua_RemoveCompanion},
      {"PrintCompanions", &CountStub},
      {"GetCompanionCount", &Lua_GetCompanionCount},
      {"GetCompanionEntity", &Lua_GetCompanionEntity},
      {"GetPartyZuzirezs", &Lua_GetPartyZuzirezs},
      {"RestoreSavedOutfits", &Lua_RestoreSavedOutfits},
      {"GetHealthPoints", &Lua_GetHealthPoints},
      {"GetAttackPoints", &Lua_GetAttackPoints},
      {"GetMaxAttackPoints", &Lua_GetMaxAttackPoints},
  };
  for (const ScriptBindingEntry& entry : kGameEntries) g_gameScriptBindings.Append(entry.name, entry.function);

  // Carries the target table along with the name, so one list and one loop can fill three
  // namespaces.
  struct StubEntry {
    ScriptBindingTable* table;
    const char* name;
    ScriptFunction function;
  };
  // With these entries a script that calls one of the names finds a function instead of a nil,
  // which would raise an error in Lua. ShowBuildLabel alone answers true; the others return no
  // value.
  static const StubEntry kStubEntries[] = {
      {&g_appScriptBindings, "ToggleMap", &NothingStub},
      {&g_appScriptBindings, "ToggleSkirmishStats", &NothingStub},
      {&g_appScriptBindings, "LoadLevelLookDev", &NothingStub},
      {&g_appScriptBindings, "ShowAchievements", &NothingStub},
      {&g_appScriptBindings, "ReturnToArcade", &NothingStub},
      {&g_appScriptBindings, "UnlockEndGameAward", &NothingStub},
      {&g_frontendScriptBindings, "ShowBuildLabel", &TrueStub},
      {&g_frontendScriptBindings, "DebugStartInstall", &CountStub},
      {&g_frontendScriptBindings, "ClearOverlays", &NothingStub},
      {&g_frontendScriptBindings, "ExitGameToArcade", &NothingStub},
      {&g_lvScriptBindings, "ForceTransformationCutscene", &NothingStub},
      {&g_lvScriptBindings, "ForceCoRequirements", &NothingStub},
      {&g_lvScriptBindings, "UnforceCoRequirements", &NothingStub},
      {&g_lvScriptBindings, "TrackingCameraTest", &NothingStub},
  };
  for (const StubEntry& entry : kStubEntries) entry.table->Append(entry.name, entry.function);
}
