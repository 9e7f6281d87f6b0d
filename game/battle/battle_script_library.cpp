/*
 * Gives battle scripts their Lua functions: reading and changing actors, playing cutscenes, sounds
 * and effects, writing HUD text and steering the outcome. A handler reads its arguments through
 * the shared readers below, which turn the script's actor numbers 1-6 into slot indices 0-5, and
 * then works on state shared with the running battle: the actor slots, the flow state and the HUD
 * data. Several handlers only store a request there or queue an entry. The C return value is the
 * number of Lua results, so a handler that gives up returns 0 and the script gets nothing. The
 * function table must be registered in a Lua state before its scripts call these names.
 */
#include "game/battle/battle_script_library.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "app/application.h"
#include "app/input/input_mapping.h"
#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "audio/music_service.h"
#include "audio/sound_service.h"
#include "camera/camera_operator_data.h"
#include "core/random/random.h"
#include "core/text/line_code.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/effect_ref.h"
#include "effects/play_effect.h"
#include "game/battle/battle_arena.h"
#include "game/battle/battle_camera.h"
#include "game/battle/battle_csv.h"
#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "game/player/co_controller_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/session/sim_gamepad_table.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/sound_cue.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "ui/lv_hud.h"

namespace battle_library {

// World index handed to effects, positioned sounds and cutscenes started from here, so that they
// play in the same world.
constexpr s32 kArenaWorld = 3;
// The blend of "ChangeCamera"(name, true).
constexpr f32 kTrueCameraBlend = 0.18f;
// Upper limit on the results GetProtoName pushes for one call, however deep the type chain is.
constexpr u32 kMaxProtoNames = 6;

// One hook for the whole process, not one per Lua state. While it is null, skip requests do
// nothing.
BattleRenderSkipHook g_renderSkipHook = nullptr;

void SkipRenderUntilNextTick() {
  if (g_renderSkipHook != nullptr) g_renderSkipHook();
}

// ---- Argument readers ---------------------------------------------------------------------------

bool ArgCount(lua_State* state, int low, int high) {
  // The count includes explicit nils: f(1, nil) counts as two arguments, f(1) as one. That is why
  // handlers with optional arguments test for nil as well as for a missing argument.
  const int count = lua_gettop(state);
  return count >= low && count <= high;
}

// A script number as an integer: truncated, NaN 0, saturated to the range
// (casting a huge double is undefined).
s32 SaturatedInt(double value) {
  // NaN must be caught first, because it compares false with both limits and would otherwise reach
  // the cast. Examples: 2.9 gives 2, -2.9 gives -2, 1e300 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int, so
  // its negation cannot be written directly as one.
  if (value <= -2147483648.0) return -2147483647 - 1;
  return s32(value);
}

// lua_tonumber yields 0 for anything that cannot be converted, so nil or plain text reads as 0,
// while a numeric string such as "12" reads as 12. Callers that must tell 0 from a wrong type
// check the type themselves.
s32 IntArg(lua_State* state, int index) { return SaturatedInt(lua_tonumber(state, index)); }

// The slot index 0-5 of the actor argument, or -1.
s32 SlotIndexArg(lua_State* state, int index) {
  if (index > lua_gettop(state) || !lua_isnumber(state, index)) return -1;
  // Truncation comes before the range test: 3.7 becomes 3 and gives slot 2, while 0.9 becomes 0
  // and is refused with -1. Numeric strings pass too, since lua_isnumber accepts them.
  const s32 number = IntArg(state, index);
  return number >= 1 && number <= kBattleSlotCount ? number - 1 : -1;
}

// The actor the argument names, or null (a number outside 1-6, an empty
// slot, not a number). `slot` gets the slot index.
CoBattleActor* ActorArg(lua_State* state, int index, s32* slot = nullptr) {
  // A valid number with an empty slot returns null but still stores its index in `slot`; only an
  // unusable argument stores -1. A non-null actor therefore guarantees an index of 0-5, and
  // callers rely on that after their null check.
  const s32 at = SlotIndexArg(state, index);
  if (slot != nullptr) *slot = at;
  return at >= 0 ? GetBattleActorSlots()[at] : nullptr;
}

Entity* EntityOf(CoBattleActor* actor) { return actor != nullptr ? actor->GetOwner() : nullptr; }

// Accepts real strings only. lua_tostring would turn a number into a string in place on the stack,
// so the type is tested first. The pointer belongs to Lua and stays valid while the argument is on
// the stack; the fallback is an empty text, so callers need no null check.
const char* StringArg(lua_State* state, int index) {
  return index <= lua_gettop(state) && lua_type(state, index) == LUA_TSTRING ? lua_tostring(state, index) : "";
}

bool BoolArg(lua_State* state, int index, bool fallback) {
  // A missing argument and nil both mean the fallback, so a script can skip one optional argument
  // with nil and still give the next. Everything else follows Lua truth, in which 0 and "" count
  // as true.
  if (index > lua_gettop(state) || lua_isnil(state, index)) return fallback;
  return lua_toboolean(state, index) != 0;
}

// A battle animation constant: light userdata or a number; false for
// anything else and for values outside -1..10 (a foreign pointer is no
// animation).
bool AnimEnumArg(lua_State* state, int index, s32& out) {
  if (lua_type(state, index) == LUA_TLIGHTUSERDATA) {
    const intptr_t value = intptr_t(lua_touserdata(state, index));
    // The range is tested at full pointer width, before narrowing to 32 bits. Narrowing first
    // could cut a large pointer down to a number that looks like a valid animation. `out` is
    // written only when the function returns true.
    if (value < kBATTLEANIM_NONE || value >= kBATTLEANIM_Count) return false;
    out = s32(value);
    return true;
  }
  if (lua_type(state, index) == LUA_TNUMBER) {
    const s32 value = IntArg(state, index);
    if (value < kBATTLEANIM_NONE || value >= kBATTLEANIM_Count) return false;
    out = value;
    return true;
  }
  return false;
}

// A resource handle of the type, invalid for an empty or unknown name.
template <class T>
RsRef<T> ResourceArg(lua_State* state, int index) {
  // An index above the stack top must not be read, so optional resource arguments end here with an
  // invalid handle. Callers can pass the index of an argument that was not given.
  if (index > lua_gettop(state)) return RsRef<T>();
  const char* name = LuaToResourceName(state, index);
  if (name == nullptr || name[0] == '\0') return RsRef<T>();
  return RsRef<T>(ResolveResourceIdLocked(name, RsTypeOf<T>::Descriptor()));
}

// A cutscene named by the argument (the invalid handle for none).
RsRef<Cutscene> CutsceneArg(lua_State* state, int index) {
  if (index > lua_gettop(state)) return RsRef<Cutscene>();
  return Cutscene::FindByName(LuaToResourceName(state, index));
}

RsRef<Blob> BlobResourceArg(lua_State* state, int index) {
  const char* name = LuaToResourceName(state, index);
  if (name == nullptr || name[0] == '\0') return RsRef<Blob>();
  return RsRef<Blob>(ResolveBlobId(name));
}

// A 12-character text starting with "*" is a line code: its localised
// text ("" without one); any other text is itself.
const char* Localised(const char* text) {
  if (text == nullptr) return "";
  // The star is the first of the 12 characters, so the 11 after it form the code given to Intern.
  // A text with a star but another length, such as "*gasp*", is shown as written. Case is kept
  // here, unlike in LineCodeText, which raises the code to upper case.
  if (text[0] != '*' || std::strlen(text) != 12) return text;
  const char* line = LineCode::GetText(LineCode::Intern(text + 1));
  return line != nullptr ? line : "";
}

const char* TypeNameOf(Entity* entity) {
  const RTTIType* type = entity != nullptr ? entity->GetType() : nullptr;
  const char* name = type != nullptr ? type->Name.Text() : nullptr;
  return name != nullptr ? name : "";
}

// Party: the type name of the world character; enemy: its monster name.
const char* SpeakerName(CoBattleActor* actor, s32 slot) {
  // The world entity may be gone, in which case TypeNameOf gives an empty text. The actor itself
  // must not be null, and `slot` must be the one it was found in, because the slot alone decides
  // between party and enemy naming.
  if (slot < kBattlePartySlots) return TypeNameOf(actor->worldEntity.Get());
  return Localised(actor->MonsterName.CStr());
}

u32 PlayerLevel() {
  // Level 1 stands in when no rules object exists, so callers always get a usable level.
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr ? rules->GetLevelForExperience(nullptr) : 1u;
}

CoInventory* PlayerInventory() {
  Entity* player = GetLocalPlayerEntity();
  return player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
}

// Every pending load finished and no frame drawn before the next tick: a
// new actor must not be drawn half made.
void SettleAfterSpawn() {
  // The wait comes before the skip request: it blocks until the pending loads are done, so a
  // handler that calls this can hold up the frame. The handlers that spawn or replace actors call
  // it last, once the slots are filled.
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get()) instances->WaitForAllPending(true, nullptr);
  SkipRenderUntilNextTick();
}

// SendMessage takes the address of a message pointer, so it gets the address of a local copy and
// the caller's own pointer cannot be changed through it.
void SendToEntity(Message* message, Entity* entity) {
  Message* sent = message;
  SendMessage(&sent, entity);
}

void HideSlots(s32 first, s32 last, bool hide) {
  BattleActorSlots& slots = GetBattleActorSlots();
  // `last` is inclusive. HideParty passes the slots below kBattlePartySlots and HideEnemies the
  // rest. Empty slots are skipped, and a new message is made for each entity instead of sharing
  // one.
  for (s32 i = first; i <= last; ++i) {
    Entity* entity = EntityOf(slots[i]);
    if (entity == nullptr) continue;
    SendToEntity(hide ? static_cast<Message*>(new HideMessage) : static_cast<Message*>(new UnhideMessage), entity);
  }
}

PoolHandle PlayEffectAtOrigin(RsRef<Effect> effect) {
  PoolHandle handle;
  PlayEffect(EffectManager::Get(), handle, effect, vec3(0.0f, 0.0f, 0.0f), 1.0f, quat::Identity(), kArenaWorld,
             nullptr, -1, 1.0f, true);
  return handle;
}

// Plays on the entity at its world transform and makes it follow.
PoolHandle PlayEffectOnActor(Entity* entity, RsRef<Effect> effect) {
  PoolHandle handle;
  CoTransform* transform = entity->GetComponent<CoTransform>();
  // An entity without a transform has its effect started at the origin with identity rotation.
  const vec3 position = transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
  const quat rotation = transform != nullptr ? transform->GetWorldRotation() : quat::Identity();
  PlayEffectOnEntity(entity, kArenaWorld, handle, effect, position, rotation);
  // The start may have produced no live instance, so the handle is resolved before attaching.
  // Without the attachment the effect would stay where the actor stood when it began.
  if (EffectInstance* instance = EffectInstance::Resolve(handle)) EffectInstance::AttachTo(instance, transform);
  return handle;
}

// ---- Script support and general functions -------------------------------------------------------

int Include(lua_State* state) {
  if (!ArgCount(state, 1, 1) || lua_type(state, 1) != LUA_TSTRING) return 0;
  const char* path = lua_tostring(state, 1);
  if (path[0] == '\0') return 0;
  const int top = lua_gettop(state);
  // A load result of 0 means the chunk is on the stack, ready to run. It runs protected with no
  // results kept, so an error inside the included script does not stop the including one.
  if (LoadScriptResource(state, path) == 0) lua_pcall(state, 0, 0, 0);
  // Resetting the top drops whatever the load or the failed call left behind, such as an error
  // message, so that a failed include leaves the stack as balanced as a good one.
  lua_settop(state, top);
  return 0;
}

int LoadCSV(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  const RsRef<Blob> table = BlobResourceArg(state, 1);
  if (!table.IsValid()) return 0;
  return LoadCSVTable(state, table) ? 1 : 0;
}

// Accepts any arguments and ignores them, so trace calls in scripts stay valid but print nothing.
int Trace(lua_State*) { return 0; }

int LineCodeText(lua_State* state) {
  if (!ArgCount(state, 1, 1) || lua_type(state, 1) != LUA_TSTRING) return 0;
  size_t length = 0;
  const char* code = lua_tolstring(state, 1, &length);
  // Both spellings are accepted: 12 characters with a star, or the bare 11. After this step `code`
  // points at the bare code in either case.
  if (length == 12 && code[0] == '*') {
    ++code;
    --length;
  }
  // Lua strings may hold zero bytes, so the Lua length and the C length must agree. A string of 11
  // bytes with a zero in the middle is refused here instead of being looked up as a shorter code.
  if (length != 11 || std::strlen(code) != 11) return 0;
  char upper[12];
  // The cast to unsigned char is required: toupper is undefined for negative values, which plain
  // char can give for non-ASCII bytes.
  for (int i = 0; i < 11; ++i) upper[i] = char(std::toupper(static_cast<unsigned char>(code[i])));
  upper[11] = '\0';
  const char* text = LineCode::GetText(LineCode::Intern(upper));
  lua_pushstring(state, text != nullptr ? text : "");
  return 1;
}

int Round(lua_State* state) {
  const f32 x = lua_gettop(state) >= 1 && lua_type(state, 1) == LUA_TNUMBER ? f32(lua_tonumber(state, 1)) : 0.0f;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A missing argument, or one that is
  // not of number type, gives 0, so this function always returns a result.
  lua_pushnumber(state, std::round(x));
  return 1;
}

int RandomUnit(lua_State* state) {
  // Draws from the same generator as RandomInt, so each call to either one moves the sequence on
  // for both.
  lua_pushnumber(state, Random::ToUnit(GlobalRandom(0).Next()));
  return 1;
}

// Without a usable bound below 1 (a modulo by zero) nothing is drawn.
int RandomInt(lua_State* state) {
  // The default keeps the largest result, 1 + 0x7FFFFFFD, within a signed 32-bit integer. It
  // applies with no argument and also with two or more, since only a single argument is read as a
  // bound.
  u32 n = 0x7FFFFFFEu;
  if (lua_gettop(state) == 1) {
    if (lua_type(state, 1) != LUA_TNUMBER) return 0;
    const s32 bound = IntArg(state, 1);
    if (bound < 1) return 0;
    n = u32(bound);
  }
  // The remainder is 0 to n - 1, so the result is 1 to n with both ends included. A draw of 10
  // with a bound of 6 leaves 4 and returns 5.
  lua_pushinteger(state, lua_Integer(1 + GlobalRandom(0).Next() % n));
  return 1;
}

int Rumble(lua_State* state) {
  f32 values[3];
  if (!ArgCount(state, 3, 3)) return 0;
  // All three values must be finite numbers before anything starts; one bad value cancels the
  // whole rumble.
  for (int i = 0; i < 3; ++i)
    if (!LuaToFiniteNumber(state, i + 1, values[i])) return 0;
  StartRumble(GetLocalPlayerEntity(), values[0], values[1], values[2], 0.5f);
  return 0;
}

int IsPS3(lua_State* state) { return LuaReturnBool(state, false); }

int IsDLC(lua_State* state) {
  WispRules* rules = GetCurrentWispRules();
  return LuaReturnBool(state, rules != nullptr && rules->IsDLCGame);
}

// Derived from the application being inactive, not from a query about a system window. Without an
// application object the answer is false.
int IsSystemUIVisible(lua_State* state) { return LuaReturnBool(state, g_app != nullptr && !g_app->IsActive()); }

int ClearStickyCutsceneSkip(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  if (CutsceneManager* manager = CutsceneManager::Get()) {
    // Both flags are cleared together, so neither a pending skip nor the sticky one carries over
    // into the next cutscene.
    manager->skipRequested = false;
    manager->stickySkip = false;
  }
  return 0;
}

int SetTutorialMinigameHack(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  GetBattleFlowState().tutorialPause = lua_toboolean(state, 1) != 0;
  return 0;
}

int GetCandyBagAttackBonus(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  struct Bonus {
    const char* bag;
    s32 bonus;
  };
  static const Bonus kBonuses[] = {{"CandyBag_ToteBag", 3},
                                   {"CandyBag_PumpkinPail", 5},
                                   {"CandyBag_BatBucket", 10},
                                   {"CandyBag_BriefCase", 15}};
  s32 bonus = 0;
  // The inventory is consulted only when the rules exist. With no rules, no player, no inventory
  // or a bag not in the table, the bonus stays 0, and that 0 is returned as a normal result.
  CoInventory* inventory = GetCurrentWispRules() != nullptr ? PlayerInventory() : nullptr;
  if (inventory != nullptr) {
    const char* bag = inventory->GetCandyBag().Text();
    for (const Bonus& entry : kBonuses)
      if (bag != nullptr && std::strcmp(bag, entry.bag) == 0) bonus = entry.bonus;
  }
  return LuaReturnNumber(state, bonus);
}

int GetPlayerLevel(lua_State* state) {
  lua_pushinteger(state, lua_Integer(PlayerLevel()));
  return 1;
}

int GetElapsedTime(lua_State* state) { return LuaReturnNumber(state, f32(GetBattleFlowState().elapsed)); }

int UnlockAchievement(lua_State* state) {
  if (!ArgCount(state, 1, 1) || lua_type(state, 1) != LUA_TSTRING) return 0;
  if (WispRules* rules = GetCurrentWispRules()) rules->UnlockAchievement(Name::Intern(lua_tostring(state, 1)));
  return 0;
}

// ---- Battle state queries -----------------------------------------------------------------------

int PushSlotOrNil(lua_State* state, s32 slot) {
  if (slot < 0)
    lua_pushnil(state);
  else
    lua_pushinteger(state, slot + 1);
  return 1;
}

int GetCurrentActor(lua_State* state) { return PushSlotOrNil(state, GetBattleFlowState().currentActor); }

int GetCurrentAction(lua_State* state) {
  const BattleFlowState& flow = GetBattleFlowState();
  // The action counts only while there is a current actor. An action text still stored without one
  // is reported as nil.
  if (flow.currentActor < 0 || flow.currentAction.Length() == 0)
    lua_pushnil(state);
  else
    lua_pushstring(state, flow.currentAction.CStr());
  return 1;
}

int GetCurrentTarget(lua_State* state) { return PushSlotOrNil(state, GetBattleFlowState().currentTarget); }

int GetGamepadInput(lua_State* state) { return LuaReturnBool(state, IsGamepadMode()); }

int GetQTEResult(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  return LuaReturnBool(state, GetBattleFlowState().success);
}

int IsInputActive(lua_State* state) {
  const s32 mode = GetBattleFlowState().inputMode;
  // This range test depends on the order of the input mode enum: the modes from Action to Dialog
  // must stay next to each other, and a mode placed between them counts as active.
  return LuaReturnBool(state, mode >= kBATTLEINPUT_Action && mode <= kBATTLEINPUT_Dialog);
}

int IsCutsceneActive(lua_State* state) { return LuaReturnBool(state, CutsceneManager::IsCutscenePlaying()); }

int IsMusicPlayingNow(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  return LuaReturnBool(state, IsMusicPlaying());
}

int GetPaused(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  return LuaReturnBool(state, GetBattleFlowState().paused);
}

// ---- Actor queries and health -------------------------------------------------------------------

// The type names below the root's direct children, most derived first.
int GetProtoName(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  Entity* entity = EntityOf(ActorArg(state, 1));
  if (entity == nullptr) return 0;
  int pushed = 0;
  // Returns several Lua results, not a table. The walk goes up through the parents and stops at
  // depth 1, so with depths falling by one per parent a type at depth 4 gives three names, for
  // depths 4, 3 and 2.
  for (const RTTIType* type = entity->GetType(); type != nullptr && type->Depth > 1 && u32(pushed) < kMaxProtoNames;
       type = type->Parent) {
    // Lua guarantees only a limited number of free stack slots to a C function, so room is
    // requested before each push. If it cannot be had, the names pushed so far are returned.
    if (!lua_checkstack(state, 1)) break;
    const char* name = type->Name.Text();
    lua_pushstring(state, name != nullptr ? name : "");
    ++pushed;
  }
  return pushed;
}

int GetUIName(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  s32 slot = -1;
  CoBattleActor* actor = ActorArg(state, 1, &slot);
  if (actor == nullptr) return 0;
  lua_pushstring(state, SpeakerName(actor, slot));
  return 1;
}

int GetGameEntityName(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  s32 slot = -1;
  CoBattleActor* actor = ActorArg(state, 1, &slot);
  // Enemies have no world character to name, so their slots give no result. A party member whose
  // world entity is gone gives an empty text instead.
  if (actor == nullptr || slot >= kBattlePartySlots) return 0;
  lua_pushstring(state, TypeNameOf(actor->worldEntity.Get()));
  return 1;
}

int GetMonsterAI(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr || actor->MonsterAI.Length() == 0) return 0;
  lua_pushstring(state, actor->MonsterAI.CStr());
  return 1;
}

int GetLevel(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  s32 slot = -1;
  CoBattleActor* actor = ActorArg(state, 1, &slot);
  if (actor == nullptr) return 0;
  lua_pushinteger(state, slot < kBattlePartySlots ? lua_Integer(PlayerLevel()) : lua_Integer(actor->MonsterLevel));
  return 1;
}

int GetEquippedItem(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  s32 slot = -1;
  CoBattleActor* actor = ActorArg(state, 1, &slot);
  if (actor == nullptr || slot >= kBattlePartySlots) return 0;
  Entity* character = actor->worldEntity.Get();
  CoInventory* inventory = PlayerInventory();
  if (character == nullptr || inventory == nullptr || character->GetType() == nullptr) return 0;
  // The local player's inventory holds the equipment for the whole party, keyed by the type name
  // of each member's world character. The key is not the battle actor's own type.
  const Name stamp = inventory->GetEquippedBattleItem(character->GetType()->Name);
  const char* text = stamp.Text();
  if (text == nullptr || text[0] == '\0') return 0;
  lua_pushstring(state, text);
  return 1;
}

int GetHealth(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr) return 0;
  lua_pushinteger(state, actor->currentHitPoints);
  return 1;
}

// Never makes the actor fall: the flow's sweep does that.
int SetHealth(lua_State* state) {
  if (!ArgCount(state, 2, 2)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr) return 0;
  s32 health = IntArg(state, 2);
  // With a maximum of 40, a request for 55 stores 40 and one for -5 stores 0. The lower limit is
  // applied last, so the stored value is never negative.
  if (health > actor->HitPoints) health = actor->HitPoints;
  if (health < 0) health = 0;
  actor->currentHitPoints = health;
  // The new health is stored before the revival, and 0 skips it, so setting a fallen actor to 0
  // leaves it fallen.
  if (health > 0) ReviveBattleActor(actor);
  return 0;
}

int GetMaxHealth(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr) return 0;
  lua_pushinteger(state, actor->HitPoints);
  return 1;
}

int SetMaxHealth(lua_State* state) {
  if (!ArgCount(state, 2, 2)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr) return 0;
  const s32 value = IntArg(state, 2);
  // The maximum is kept at 1 or more. The current health is not touched here; SetHealth applies
  // the new maximum the next time it is called.
  actor->HitPoints = value < 1 ? 1 : value;
  return 0;
}

// ---- Actors in the battle -----------------------------------------------------------------------

int HideEnemies(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  HideSlots(kBattlePartySlots, kBattleSlotCount - 1, lua_toboolean(state, 1) != 0);
  return 0;
}

int HideParty(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  HideSlots(0, kBattlePartySlots - 1, lua_toboolean(state, 1) != 0);
  return 0;
}

int SpawnEnemy(lua_State* state) {
  if (!ArgCount(state, 2, 2)) return 0;
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  if (prototype == nullptr || lua_type(state, 2) != LUA_TSTRING) return 0;
  // A slot of -1 names no particular slot, whereas ReplaceEnemy passes the exact one to refill. A
  // negative answer means that no enemy was placed.
  const s32 slot = SpawnEnemyInSlot(-1, prototype, lua_tostring(state, 2));
  if (slot < 0) {
    // Failure to place the enemy is reported as 0, whereas bad arguments give no result at all.
    // Since 0 is true in Lua, a script has to compare with 0 and not just test the value.
    lua_pushinteger(state, 0);
    return 1;
  }
  SettleAfterSpawn();
  lua_pushinteger(state, slot + 1);
  return 1;
}

int KillEnemy(lua_State* state) {
  if (!ArgCount(state, 1, 2)) return 0;
  s32 slot = -1;
  CoBattleActor* actor = ActorArg(state, 1, &slot);
  // Party slots are refused, so a script cannot remove a party member this way. The optional flag
  // is handed on to the removal and defaults to true.
  if (actor == nullptr || slot < kBattlePartySlots) return 0;
  RemoveEnemyActor(slot, BoolArg(state, 2, true));
  return 0;
}

int ReplaceEnemy(lua_State* state) {
  if (!ArgCount(state, 2, 2)) return 0;
  s32 slot = -1;
  CoBattleActor* old = ActorArg(state, 1, &slot);
  RTTIPrototype* prototype = LuaToPrototype(state, 2);
  if (old == nullptr || prototype == nullptr) return 0;
  Entity* oldEntity = old->GetOwner();
  // Everything the replacement inherits is copied out before the slot is cleared, so nothing after
  // that has to read the old actor again.
  const vec3 homePosition = old->homePosition;
  const quat homeRotation = old->homeRotation;
  const s32 hitPoints = old->HitPoints;
  const s32 current = old->currentHitPoints;
  // The slot is emptied before the spawn, so the new actor does not meet the old one in it. It
  // also means that a non-null slot afterwards can only hold a new actor.
  GetBattleActorSlots()[slot] = nullptr;
  if (slot >= kBattlePartySlots) {
    SpawnEnemyInSlot(slot, prototype, "Enemy2");
    // The new enemy takes over the old one's maximum and current health, replacing the values it
    // spawned with: an enemy at 12 of 50 is followed by one at 12 of 50. If the spawn left the
    // slot empty, the copying is skipped but the old entity is still deleted.
    if (CoBattleActor* fresh = GetBattleActorSlots()[slot]) {
      fresh->HitPoints = hitPoints;
      fresh->currentHitPoints = current;
      if (current > 0) ReviveBattleActor(fresh);
      fresh->SetHome(homePosition, homeRotation);
    }
  } else {
    UpdateBattleScriptActors();
  }
  // The old entity is queued for deletion only after the slot has been dealt with, and not a
  // second time if something has already queued it.
  if (oldEntity != nullptr && !oldEntity->IsDeleteQueued()) oldEntity->QueueDelete();
  SettleAfterSpawn();
  return 0;
}

int TeleportActor(lua_State* state) {
  if (!ArgCount(state, 2, 2) || lua_type(state, 2) != LUA_TSTRING) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Anvilworks) : nullptr;
  if (actor == nullptr || world == nullptr) return 0;
  // The destination is an entity found by name in the Anvilworks world. A missing world, entity or
  // transform leaves the actor where it is.
  Entity* locator = world->GetNameTable().Find(Name::Intern(lua_tostring(state, 2)));
  CoTransform* transform = locator != nullptr ? locator->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return 0;
  // The locator's position and rotation become the actor's home, which PlayCutscene later uses as
  // its origin and ReplaceEnemy passes on to a successor.
  actor->SetHome(transform->GetWorldPosition(), transform->GetWorldRotation());
  return 0;
}

int PlayAnim(lua_State* state) {
  if (!ArgCount(state, 2, 3)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr) return 0;
  const bool flag = BoolArg(state, 3, true);
  s32 index = 0;
  // Battle animation constants are tried first and resource names second, because both come in the
  // same argument.
  if (AnimEnumArg(state, 2, index)) {
    actor->PlayBattleAnim(index, flag);
    return 0;
  }
  // A constant out of range ends here. Without this test a number could go on to the resource
  // lookup and be read as a name.
  if (lua_type(state, 2) == LUA_TLIGHTUSERDATA || lua_type(state, 2) == LUA_TNUMBER) return 0;
  const RsRef<AnimResource> anim = ResourceArg<AnimResource>(state, 2);
  if (anim.IsValid()) actor->PlayAnimResource(anim, flag);
  return 0;
}

int IsAnimating(lua_State* state) {
  if (!ArgCount(state, 0, 1)) return 0;
  const BattleActorSlots& slots = GetBattleActorSlots();
  // Only a number of 1 or more picks a single actor; no argument, 0 or a non-number asks about all
  // slots. A number above 6 still counts as a single actor, finds none and gives false.
  if (lua_gettop(state) == 1 && lua_isnumber(state, 1) && IntArg(state, 1) >= 1) {
    CoBattleActor* actor = ActorArg(state, 1);
    return LuaReturnBool(state, actor != nullptr && actor->busyTime > 0.0f);
  }
  bool any = false;
  for (s32 i = 0; i < kBattleSlotCount; ++i)
    if (slots[i] != nullptr && slots[i]->busyTime > 0.0f) any = true;
  return LuaReturnBool(state, any);
}

int SetOverrideHitReact(lua_State* state) {
  if (!ArgCount(state, 1, 2)) return 0;
  CoBattleActor* actor = ActorArg(state, 1);
  if (actor == nullptr) return 0;
  // The handle is stored even when it is invalid. Calling with the actor alone, or with an unknown
  // name, therefore replaces an earlier override with none.
  actor->overrideHitReact = ResourceArg<AnimResource>(state, 2);
  return 0;
}

int SetOverrideStance(lua_State* state) {
  if (!ArgCount(state, 2, 3)) return 0;
  Entity* entity = EntityOf(ActorArg(state, 1));
  CoLocomotionAnimation* locomotion = entity != nullptr ? entity->GetComponent<CoLocomotionAnimation>() : nullptr;
  if (locomotion == nullptr) return 0;
  f32 blend = 0.1f;
  // A missing or nil blend keeps 0.1, but a blend that is not a finite number cancels the call
  // instead of falling back to that default.
  if (lua_gettop(state) == 3 && !lua_isnil(state, 3) && !LuaToFiniteNumber(state, 3, blend)) return 0;
  Stance* stance = GetStance(ResourceArg<Stance>(state, 2));
  // Unlike the hit reaction override, an unknown stance name changes nothing, so this function
  // cannot be used to clear an override.
  if (stance == nullptr) return 0;
  locomotion->SetOverrideStance(stance, blend);
  return 0;
}

// ---- Cutscenes, sound and effects ---------------------------------------------------------------

int PlayCutscene(lua_State* state) {
  const int count = lua_gettop(state);
  RsRef<Cutscene> cutscene;
  Entity* bound = nullptr;
  Name entityName = Name::Intern("$Zuzirez");
  bool bindParty = false;
  vec3 originPosition(0.0f, 0.0f, 0.0f);
  quat originRotation = quat::Identity();
  // The type of the first argument picks the form. A number means (actor, cutscene, entity name,
  // align, bind party); anything else means (cutscene, bind party). The string "1" therefore
  // counts as a cutscene name, not as an actor.
  if (count >= 1 && lua_type(state, 1) == LUA_TNUMBER) {
    if (count < 2 || count > 5) return 0;
    cutscene = CutsceneArg(state, 2);
    if (!cutscene.IsValid()) return 0;
    if (count >= 3 && lua_type(state, 3) == LUA_TSTRING && lua_tostring(state, 3)[0] != '\0')
      entityName = Name::Intern(lua_tostring(state, 3));
    const bool align = BoolArg(state, 4, true);
    bindParty = BoolArg(state, 5, false);
    // An actor number without an actor does not cancel the cutscene: it plays with nothing bound,
    // at the world origin. With align set to false the actor is bound, but the origin stays at
    // zero as well.
    if (CoBattleActor* actor = ActorArg(state, 1)) {
      bound = actor->GetOwner();
      if (align) {
        originPosition = actor->homePosition;
        originRotation = actor->homeRotation;
      }
    }
  } else {
    if (count < 1 || count > 2) return 0;
    cutscene = CutsceneArg(state, 1);
    if (!cutscene.IsValid()) return 0;
    bindParty = BoolArg(state, 2, false);
  }
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* ref = manager != nullptr ? manager->CreateCutscene(cutscene) : nullptr;
  if (ref == nullptr) return 0;
  // World, origin and named entities are all set between creation and start, so the cutscene has
  // its full setup when it begins.
  ref->GetPlayCopy()->worldIndex = kArenaWorld;
  // The rotation is normalised first because the usual conversion to a matrix assumes a unit
  // quaternion; any other length would distort the origin transform.
  ref->SetOriginTransform(mat4::FromQuatPosition(quat::Normalize(originRotation), originPosition));
  if (bound != nullptr) ref->AddNamedEntity(bound, entityName);
  if (bindParty) {
    static const char* const kPartyNames[kBattlePartySlots] = {"$Party1", "$Party2", "$Party3"};
    // The names follow slot positions, not a running count. With the second party slot empty, the
    // third member is still bound as $Party3.
    for (s32 i = 0; i < kBattlePartySlots; ++i)
      if (Entity* member = EntityOf(GetBattleActorSlots()[i])) ref->AddNamedEntity(member, Name::Intern(kPartyNames[i]));
  }
  manager->StartCutscene(ref);
  SkipRenderUntilNextTick();
  return 0;
}

int PlaySound2D(lua_State* state) {
  if (!ArgCount(state, 1, 1) || lua_type(state, 1) != LUA_TSTRING || lua_tostring(state, 1)[0] == '\0') return 0;
  SoundCue cue;
  cue.Name = Name::Intern(lua_tostring(state, 1));
  PoolHandle handle;
  PlaySoundEvent(cue, handle);
  return 0;
}

int PlaySound3D(lua_State* state) {
  if (!ArgCount(state, 2, 2) || lua_type(state, 2) != LUA_TSTRING || lua_tostring(state, 2)[0] == '\0') return 0;
  Entity* entity = EntityOf(ActorArg(state, 1));
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return 0;
  SoundCue cue;
  cue.Name = Name::Intern(lua_tostring(state, 2));
  PoolHandle handle;
  // The position is read once, when the sound starts, and only that point is passed on, not the
  // entity.
  PlaySoundEventAt(transform->GetWorldPosition(), cue, handle, kArenaWorld);
  return 0;
}

int PlayMusic(lua_State* state) {
  if (!ArgCount(state, 2, 2)) return 0;
  const char* set = LuaToResourceName(state, 1);
  // The music set is changed before the state is requested, so the state request comes with the
  // new set already chosen. An empty or non-text state argument changes only the set.
  SetCurrentMusic(false, GetMusicSetRef(set), true);
  const char* musicState = StringArg(state, 2);
  if (musicState[0] != '\0') GotoMusicState(Name::Intern(musicState), false);
  return 0;
}

int PlayEffectLua(lua_State* state) {
  // The argument count picks the form: one argument is an effect at the arena origin, two are an
  // actor and an effect that follows it. Any other count does nothing.
  const int count = lua_gettop(state);
  if (count == 1) {
    const RsRef<Effect> effect = ResourceArg<Effect>(state, 1);
    if (effect.IsValid()) PlayEffectAtOrigin(effect);
  } else if (count == 2) {
    Entity* entity = EntityOf(ActorArg(state, 1));
    const RsRef<Effect> effect = ResourceArg<Effect>(state, 2);
    if (entity != nullptr && effect.IsValid()) PlayEffectOnActor(entity, effect);
  }
  return 0;
}

// The two-argument form names the effect by its second argument, the
// entry by its first.
int PlayNamedEffectLua(lua_State* state) {
  const int count = lua_gettop(state);
  if ((count != 2 && count != 3) || lua_type(state, 1) != LUA_TSTRING) return 0;
  const char* name = lua_tostring(state, 1);
  PoolHandle handle;
  // With three arguments the actor sits between the entry name and the effect, so the effect's
  // index moves from 2 to 3. An empty actor slot then cancels the call and does not fall back to
  // the origin.
  if (count == 2) {
    const RsRef<Effect> effect = ResourceArg<Effect>(state, 2);
    if (!effect.IsValid()) return 0;
    handle = PlayEffectAtOrigin(effect);
  } else {
    Entity* entity = EntityOf(ActorArg(state, 2));
    const RsRef<Effect> effect = ResourceArg<Effect>(state, 3);
    if (entity == nullptr || !effect.IsValid()) return 0;
    handle = PlayEffectOnActor(entity, effect);
  }
  // The handle is passed on under the script's name, which is the name StopNamedEffectLua later
  // gives to end the effect.
  PlayNamedEffect(name, handle);
  return 0;
}

int StopNamedEffectLua(lua_State* state) {
  if (!ArgCount(state, 1, 2) || lua_type(state, 1) != LUA_TSTRING) return 0;
  StopNamedEffect(lua_tostring(state, 1), BoolArg(state, 2, false));
  return 0;
}

// ---- HUD text and numbers -----------------------------------------------------------------------

int TalkBubble(lua_State* state) {
  const int count = lua_gettop(state);
  LVHUD* hud = GetLocalPlayerHUD();
  // A call without arguments removes the bubble. This is handled before the argument count test,
  // which would reject it.
  if (count == 0) {
    if (hud != nullptr) hud->ClearBattleBubble();
    return 0;
  }
  if (count < 2 || count > 3) return 0;
  s32 slot = -1;
  CoBattleActor* actor = ActorArg(state, 1, &slot);
  if (actor == nullptr || hud == nullptr) return 0;
  // The text may be a line code with its star, or plain text to be shown as it stands. A text
  // argument that is not a string shows as empty.
  const char* text = Localised(StringArg(state, 2));
  hud->SetTalkBubble(text, SpeakerName(actor, slot), actor->GetOwner(), BoolArg(state, 3, false), kSLPH_NONE,
                     Name::Intern("Head"), vec2(0.0f, 0.0f));
  return 0;
}

int StatusText(lua_State* state) {
  if (!ArgCount(state, 0, 2)) return 0;
  f32 seconds = FLT_MAX;
  // FLT_MAX stands for a text without a practical time limit. It is assigned again on failure, so
  // the result does not depend on what the failed read left in `seconds`.
  if (lua_gettop(state) == 2 && !lua_isnil(state, 2) && !LuaToFiniteNumber(state, 2, seconds)) seconds = FLT_MAX;
  // Without arguments this sets an empty text, which is how a script clears the line. TutorialText
  // works the same way.
  SetBattleStatusText(StringArg(state, 1), seconds);
  return 0;
}

int TutorialText(lua_State* state) {
  if (!ArgCount(state, 0, 1)) return 0;
  GetBattleHUDData().tutorialText.SetText(StringArg(state, 1));
  return 0;
}

int PopupNumber(lua_State* state) {
  if (!ArgCount(state, 2, 3) || !IsBattleArenaLoaded()) return 0;
  s32 slot = -1;
  if (ActorArg(state, 1, &slot) == nullptr) return 0;
  // Only queues the number for the HUD. The slot is stored counting from 0, and the cast to
  // unsigned is sound because a non-null actor implies an index of 0 or more. Entries are refused
  // while the arena is not loaded.
  GetBattleHUDData().popupNumbers.PushBack(BattlePopupNumber{u32(slot), IntArg(state, 2), BoolArg(state, 3, false)});
  return 0;
}

int ActivateItem(lua_State* state) {
  if (!ArgCount(state, 1, 1) || !IsBattleArenaLoaded()) return 0;
  s32 slot = -1;
  if (ActorArg(state, 1, &slot) == nullptr || slot >= kBattlePartySlots) return 0;
  // Queues the party slot for the HUD, like PopupNumber. Enemy slots are refused.
  GetBattleHUDData().stampTriggers.PushBack(u32(slot));
  return 0;
}

// ---- Battle control -----------------------------------------------------------------------------

int SetRewards(lua_State* state) {
  if (!ArgCount(state, 2, 5)) return 0;
  BattleFlowState& flow = GetBattleFlowState();
  const s32 xp = IntArg(state, 1);
  // The two amounts treat negatives differently: a negative experience value keeps the earlier
  // reward, so -1 can mean "leave it", while a negative candy value becomes 0.
  if (xp >= 0) flow.xpReward = xp;
  const s32 candy = IntArg(state, 2);
  flow.candyReward = candy < 0 ? 0 : candy;
  for (int i = 3; i <= lua_gettop(state); ++i) {
    const char* name = StringArg(state, i);
    if (name[0] == '\0') continue;
    const RsRef<InventoryItemResource> item(
        ResolveResourceIdLocked(name, RsTypeOf<InventoryItemResource>::Descriptor()));
    if (!item.IsValid()) continue;
    // The item and its name go into two lists that must stay in step, so both are added or
    // neither. Treats are appended: a second call adds to the first call's treats, while the
    // amounts above are replaced.
    flow.treatRewards.PushBack(item);
    flow.treatRewardNames.PushBack(Name::Intern(name));
  }
  return 0;
}

int WinBattleLua(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  // Only records the wish for the victory state. LoseBattle writes the same field, so if a script
  // calls both before it is read, the later call counts.
  GetBattleFlowState().requestedState = kBATTLE_Victory;
  return 0;
}

int LoseBattle(lua_State* state) {
  if (!ArgCount(state, 0, 0)) return 0;
  GetBattleFlowState().requestedState = kBATTLE_Defeat;
  return 0;
}

int SetPaused(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  GetBattleFlowState().paused = lua_toboolean(state, 1) != 0;
  return 0;
}

int SetRunAwayEnabled(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  GetBattleFlowState().runAwayEnabled = lua_toboolean(state, 1) != 0;
  return 0;
}

int SetInputMode(lua_State* state) {
  if (!ArgCount(state, 1, 1) || lua_type(state, 1) != LUA_TSTRING) return 0;
  // The order here must match the BattleInputMode enum, because the position found is cast
  // straight to it: "action" is at position 2 and becomes mode 2. A new mode has to be added at
  // the same place in both.
  static const char* const kModes[] = {"noinput", "default", "action", "party", "partydead", "dialog"};
  const char* name = lua_tostring(state, 1);
  for (s32 mode = 0; mode < s32(sizeof kModes / sizeof kModes[0]); ++mode)
    if (std::strcmp(name, kModes[mode]) == 0) GetBattleFlowState().inputMode = BattleInputMode(mode);
  return 0;
}

int SetCameraData(lua_State* state) {
  if (!ArgCount(state, 1, 1)) return 0;
  const char* name = LuaToResourceName(state, 1);
  if (name == nullptr || name[0] == '\0') return 0;
  const RsRef<CameraOperatorData> data = ResolveCameraOperatorData(name);
  if (data.IsValid()) RequestBattleCameraData(data);
  return 0;
}

int ChangeCamera(lua_State* state) {
  if (!ArgCount(state, 1, 2) || lua_type(state, 1) != LUA_TSTRING) return 0;
  f32 blend = 0.0f;
  // A second argument of true gives 0.18 and a number gives itself, while false or any other type
  // gives 0. The string "0.5" therefore means no blend, as it is not of number type.
  if (lua_gettop(state) == 2) {
    if (lua_type(state, 2) == LUA_TBOOLEAN)
      blend = lua_toboolean(state, 2) != 0 ? kTrueCameraBlend : 0.0f;
    else if (lua_type(state, 2) == LUA_TNUMBER && !LuaToFiniteNumber(state, 2, blend))
      blend = 0.0f;
  }
  // A negative blend is raised to 0, so the camera request never carries a negative time.
  if (blend < 0.0f) blend = 0.0f;
  RequestBattleCameraChange(lua_tostring(state, 1), blend);
  return 0;
}

// Maps script names to handlers. Some handlers have other C++ names, such as RandomUnit for
// "Random", so look up script calls here. The closing pair of nulls must stay last, because
// luaL_register reads entries until it meets a null name.
const luaL_Reg kBattleScriptLibrary[] = {
    {"Include", &Include},
    {"LoadCSV", &LoadCSV},
    {"Trace", &Trace},
    {"LineCode", &LineCodeText},
    {"Round", &Round},
    {"Random", &RandomUnit},
    {"RandomInt", &RandomInt},
    {"Rumble", &Rumble},
    {"IsPS3", &IsPS3},
    {"IsDLC", &IsDLC},
    {"IsSystemUIVisible", &IsSystemUIVisible},
    {"ClearStickyCutsceneSkip", &ClearStickyCutsceneSkip},
    {"SetTutorialMinigameHack", &SetTutorialMinigameHack},
    {"GetCandyBagAttackBonus", &GetCandyBagAttackBonus},
    {"GetPlayerLevel", &GetPlayerLevel},
    {"GetElapsedTime", &GetElapsedTime},
    {"GetCurrentActor", &GetCurrentActor},
    {"GetCurrentAction", &GetCurrentAction},
    {"GetCurrentTarget", &GetCurrentTarget},
    {"GetGamepadInput", &GetGamepadInput},
    {"GetQTEResult", &GetQTEResult},
    {"GetProtoName", &GetProtoName},
    {"GetUIName", &GetUIName},
    {"GetGameEntityName", &GetGameEntityName},
    {"GetMonsterAI", &GetMonsterAI},
    {"GetLevel", &GetLevel},
    {"GetEquippedItem", &GetEquippedItem},
    {"GetHealth", &GetHealth},
    {"SetHealth", &SetHealth},
    {"GetMaxHealth", &GetMaxHealth},
    {"SetMaxHealth", &SetMaxHealth},
    {"HideEnemies", &HideEnemies},
    {"HideParty", &HideParty},
    {"PlayCutscene", &PlayCutscene},
    {"IsCutsceneActive", &IsCutsceneActive},
    {"PlaySound2D", &PlaySound2D},
    {"PlaySound3D", &PlaySound3D},
    {"PlayMusic", &PlayMusic},
    {"IsMusicPlaying", &IsMusicPlayingNow},
    {"PlayEffect", &PlayEffectLua},
    {"PlayNamedEffect", &PlayNamedEffectLua},
    {"StopNamedEffect", &StopNamedEffectLua},
    {"PlayAnim", &PlayAnim},
    {"IsAnimating", &IsAnimating},
    {"TalkBubble", &TalkBubble},
    {"StatusText", &StatusText},
    {"TutorialText", &TutorialText},
    {"PopupNumber", &PopupNumber},
    {"ActivateItem", &ActivateItem},
    {"IsInputActive", &IsInputActive},
    {"SpawnEnemy", &SpawnEnemy},
    {"KillEnemy", &KillEnemy},
    {"ReplaceEnemy", &ReplaceEnemy},
    {"TeleportActor", &TeleportActor},
    {"SetOverrideStance", &SetOverrideStance},
    {"SetRewards", &SetRewards},
    {"WinBattle", &WinBattleLua},
    {"LoseBattle", &LoseBattle},
    {"SetPaused", &SetPaused},
    {"GetPaused", &GetPaused},
    {"SetCameraData", &SetCameraData},
    {"ChangeCamera", &ChangeCamera},
    {"SetInputMode", &SetInputMode},
    {"SetRunAwayEnabled", &SetRunAwayEnabled},
    {"UnlockAchievement", &UnlockAchievement},
    {"SetOverrideHitReact", &SetOverrideHitReact},
    {nullptr, nullptr},
};

}  // namespace battle_library

void RegisterBattleScriptLibrary(lua_State* state) {
  // Registering under "_G" puts the functions straight into the global table, so scripts call them
  // without a prefix, and an existing global of the same name is replaced.
  luaL_register(state, "_G", battle_library::kBattleScriptLibrary);
  // luaL_register leaves the table on the stack; removing it keeps the caller's stack level
  // unchanged.
  lua_pop(state, 1);
}

// Returns the static table itself, which stays valid for the whole run. A reader has to stop at
// the null entry, since no count is given.
const luaL_Reg* GetBattleScriptLibrary() { return battle_library::kBattleScriptLibrary; }

// Replaces any hook set before; null switches render skipping off again.
void SetBattleRenderSkipHook(BattleRenderSkipHook hook) { battle_library::g_renderSkipHook = hook; }
