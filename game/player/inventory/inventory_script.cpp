// The inventory's script functions: 35 in "game", 3 in "debug".
//
// Every function tests its argument count first and returns nothing for
// another count. The entity comes first (except where noted); without an
// entity a function returns nothing, with an entity but no inventory a
// query answers its "nothing here" value (0, false, "") and an action does
// nothing. Aliases are strings (anything else is the empty alias). Numbers
// that are not finite are refused; counts and indices are truncated and
// held at the ends of their range.
#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/math/saturate.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/zuzirez_requests.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "object/script/script_binding_table.h"

namespace {

Entity* EntityArg(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

CoInventory* InventoryOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoInventory>() : nullptr; }

Name AliasArg(lua_State* state, int index) { return Name::Intern(LuaToStringOrEmpty(index, state), kNAME_Copy); }

// Looked up only: a text nobody interned names no record.
Name FoundAliasArg(lua_State* state, int index) {
  return Name::Intern(LuaToStringOrEmpty(index, state), kNAME_Find);
}

u32 CountOf(f64 number) {
  if (number <= 0.0) return 0;
  if (number >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(number);
}

int PushText(lua_State* state, const char* text) {
  lua_pushstring(state, text != nullptr ? text : "");
  return 1;
}

int PushName(lua_State* state, const Name& name) { return PushText(state, name.IsEmpty() ? "" : name.Text()); }

int PushLineCode(lua_State* state, LineCode code) { return PushText(state, LineCode::GetName(code)); }

// The most results one function returns: past the script stack's reach,
// so that a list cut here still ends in the stack warning.
constexpr u32 kMostResults = u32(LUAI_MAXCSTACK) + 1;

// The item named by a text or {"Resource", name}; the null handle for
// anything else or a name no item has.
RsRef<InventoryItemResource> ItemArg(lua_State* state, int index) {
  const char* name = LuaToResourceName(state, index);
  return name != nullptr ? ResolveInventoryItemName(name) : RsRef<InventoryItemResource>();
}

// An item by its alias: the main campaign's folder first, then the
// downloadable campaign's.
RsRef<InventoryItemResource> ItemOfAlias(const Name& alias) {
  if (alias.IsEmpty()) return RsRef<InventoryItemResource>();
  for (const char* folder : {"InventoryItems/", "InventoryItems/DLC/"}) {
    String name(folder);
    name.AppendText(alias.Text());
    RsRef<InventoryItemResource> handle = ResolveInventoryItemName(name.CStr());
    if (handle.IsValid()) return handle;
  }
  return RsRef<InventoryItemResource>();
}

CoInventory* LocalInventory() {
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr ? rules->GetLocalInventory() : nullptr;
}

// The opening of a function whose first argument is the entity: false when
// the argument count is not `count` or no entity is named; otherwise true
// with the entity's inventory (null when it has none).
bool EntityCall(lua_State* state, int count, CoInventory*& inventory) {
  inventory = nullptr;
  if (lua_gettop(state) != count) return false;
  Entity* entity = EntityArg(state, 1);
  if (entity == nullptr) return false;
  inventory = InventoryOf(entity);
  return true;
}

// ---- Items ---------------------------------------------------------------------

int AddInventory(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  Entity* entity = EntityArg(state, 1);
  CoInventory* inventory = InventoryOf(entity);
  if (inventory == nullptr) return 0;
  const bool celebrate = count == 3 ? LuaToBool(3, state) : true;
  const RsRef<InventoryItemResource> item = ItemArg(state, 2);
  if (item.IsValid()) inventory->AddItem(item, celebrate);
  return 0;
}

int RemoveInventoryItem(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  Entity* entity = EntityArg(state, 1);
  CoInventory* inventory = InventoryOf(entity);
  if (inventory == nullptr) return 0;
  f64 n = 1.0;
  if (count == 3 && !LuaToFiniteNumber(state, 3, n)) return 0;
  inventory->RemoveItem(AliasArg(state, 2), CountOf(n));
  return 0;
}

int HasItem(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnBool(state, inventory != nullptr && inventory->HasItem(AliasArg(state, 2)));
}

int GetItemCount(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnNumber(state, inventory != nullptr ? inventory->GetItemCount(AliasArg(state, 2)) : 0);
}

int GetItemSellerCount(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  const InventoryItem* record = inventory != nullptr ? inventory->GetItem(AliasArg(state, 2)) : nullptr;
  // A stamp the player owns is sold out for them.
  if (record == nullptr || (record->ItemType == kIIT_BattleItem && record->CurrentAmount != 0))
    return LuaReturnNumber(state, 0);
  return LuaReturnNumber(state, record->SellerCount);
}

int SetItemSellerCount(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 3, inventory)) return 0;
  f64 n = 0.0;
  if (inventory == nullptr || !LuaToFiniteNumber(state, 3, n)) return 0;
  if (InventoryItem* record = inventory->GetItem(AliasArg(state, 2))) record->SellerCount = CountOf(n);
  return 0;
}

int IsItemNew(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  const InventoryItem* record = inventory != nullptr ? inventory->GetItem(AliasArg(state, 2)) : nullptr;
  return LuaReturnBool(state, record != nullptr && record->ItemNew);
}

int ClearAllNewItemFlags(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  if (inventory != nullptr) inventory->ClearAllNewItemFlags();
  return 0;
}

int GetCurrentCandyBag(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  return PushName(state, inventory != nullptr ? inventory->GetCandyBag() : Name());
}

int GetAliasesByCategory(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory == nullptr) return 0;
  s32 kind = kIIT_CandyBag;
  if (lua_type(state, 2) == LUA_TNUMBER) {
    f64 number = 0.0;
    if (!LuaToFiniteNumber(state, 2, number)) return 0;
    kind = SaturateToS32(number);
  } else if (lua_type(state, 2) == LUA_TLIGHTUSERDATA) {
    kind = LuaToInt(2, state);
  }
  Array<Name> aliases(kMEMTAG_Lua);
  inventory->GetAliasesByCategory(InventoryItemType(kind), aliases, kMostResults);
  return LuaReturnNames(state, aliases, "GetAliasesByCategory");
}

int GetItemUIInfo(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  const InventoryItem* record = inventory != nullptr ? inventory->GetItem(FoundAliasArg(state, 2)) : nullptr;
  // Without a record the three invalid codes give three empty strings.
  const InventoryItem none;
  const InventoryItem& item = record != nullptr ? *record : none;
  PushLineCode(state, item.UIName);
  PushLineCode(state, item.UIDesc);
  PushLineCode(state, item.UIHint);
  return 3;
}

// ---- Battle stamps -------------------------------------------------------------

int EquipBattleItem(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 3, inventory)) return 0;
  if (inventory != nullptr) inventory->EquipBattleItem(AliasArg(state, 2), AliasArg(state, 3));
  return 0;
}

int GetEquippedBattleItem(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return PushName(state, inventory != nullptr ? inventory->GetEquippedBattleItem(AliasArg(state, 2)) : Name());
}

int GetBattleStampCost(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  const InventoryItem* record = inventory != nullptr ? inventory->GetItem(FoundAliasArg(state, 2)) : nullptr;
  return LuaReturnNumber(state, record != nullptr ? record->Cost : 0);
}

int AddBattleItem(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory != nullptr) inventory->AddBattleItem(AliasArg(state, 2));
  return 0;
}

int IsBattleItemUnlocked(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnBool(state, inventory != nullptr && inventory->IsBattleItemUnlocked(AliasArg(state, 2)));
}

// ---- Cards ---------------------------------------------------------------------

// One boolean per card number from 1 to the highest: whether a card of that
// number is owned. A card numbered 0 has no entry.
int GetTrickyTreatCards(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  if (inventory == nullptr) return 0;
  Array<Name> cards(kMEMTAG_Lua);
  inventory->GetAliasesByCategory(kIIT_TrickyTreatCard, cards);
  // By number, so that a card numbered in the billions costs one entry.
  HashTable<u32, bool> owned(kMEMTAG_Lua);
  u32 length = 0;
  for (const Name& alias : cards) {
    const InventoryItem* card = inventory->GetItem(alias);
    if (card == nullptr || card->IDNumber == 0) continue;
    owned.Set(card->IDNumber, card->CurrentAmount > 0);
    if (card->IDNumber > length) length = card->IDNumber;
  }
  u32 pushed = 0;
  for (u32 number = 1; number != 0 && number <= length; ++number) {
    if (!lua_checkstack(state, 1)) {
      WarnScriptStackFull("GetTrickyTreatCards", pushed);
      break;
    }
    const bool* has = owned.Find(number);
    lua_pushboolean(state, has != nullptr && *has);
    ++pushed;
  }
  return int(pushed);
}

int GetMissingTrickyTreatCard(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  return PushName(state, inventory != nullptr ? inventory->GetMissingTrickyTreatCard() : Name());
}

// ---- Costumes ------------------------------------------------------------------

int EquipZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory != nullptr) inventory->EquipZuzirez(AliasArg(state, 2));
  return 0;
}

// Dresses a companion in a costume of the entity's inventory whatever the
// record's flags say.
int EquipZuzirezForCompanion(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 3, inventory)) return 0;
  if (inventory == nullptr) return 0;
  Entity* companion = EntityArg(state, 2);
  CoOutfit* outfit = companion != nullptr ? companion->GetComponent<CoOutfit>() : nullptr;
  const Name alias = AliasArg(state, 3);
  const Zuzirez* record = inventory->GetZuzirez(alias);
  if (outfit != nullptr && record != nullptr) outfit->ApplyOutfit(record->Outfit, alias);
  return 0;
}

int HasZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnBool(state, inventory != nullptr && inventory->HasZuzirez(AliasArg(state, 2)));
}

int IsZuzirezDisabled(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnBool(state, inventory != nullptr && inventory->IsZuzirezDisabled(AliasArg(state, 2)));
}

int IsZuzirezPlayerOnly(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnBool(state, inventory != nullptr && inventory->IsZuzirezPlayerOnly(AliasArg(state, 2)));
}

int DisableAllZuzirezs(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  if (inventory != nullptr) inventory->SetAllZuzirezsDisabled(true);
  return 0;
}

int EnableAllZuzirezs(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  if (inventory != nullptr) inventory->SetAllZuzirezsDisabled(false);
  return 0;
}

int DisableZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory != nullptr) inventory->SetZuzirezDisabled(AliasArg(state, 2), true);
  return 0;
}

int EnableZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory != nullptr) inventory->SetZuzirezDisabled(AliasArg(state, 2), false);
  return 0;
}

int IsZuzirezConstructable(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  return LuaReturnBool(state, inventory != nullptr && inventory->IsZuzirezConstructable(AliasArg(state, 2)));
}

int GetZuzirezParts(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory == nullptr) return 0;
  Array<Name> pieces(kMEMTAG_Lua);
  inventory->GetZuzirezParts(AliasArg(state, 2), pieces);
  return LuaReturnNames(state, pieces, "GetZuzirezParts");
}

int ConstructZuzirez(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  CoInventory* inventory = InventoryOf(EntityArg(state, 1));
  if (inventory == nullptr) return 0;
  inventory->ConstructZuzirez(AliasArg(state, 2), count == 3 ? LuaToBool(3, state) : true);
  return 0;
}

int UnconstructZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory != nullptr) inventory->UnconstructZuzirez(AliasArg(state, 2));
  return 0;
}

int MakePlayerConstructZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  if (inventory == nullptr) return 0;
  const Name alias = AliasArg(state, 2);
  inventory->ConstructZuzirez(alias, true);
  inventory->EquipZuzirez(alias);
  return 0;
}

// (alias): the local player's costume's line codes, icon and hint.
int GetZuzirezUIInfo(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  CoInventory* inventory = LocalInventory();
  const Zuzirez* record = inventory != nullptr ? inventory->GetZuzirez(FoundAliasArg(state, 1)) : nullptr;
  if (record == nullptr) return 0;
  PushLineCode(state, record->UIName);
  PushLineCode(state, record->UIDesc);
  PushLineCode(state, record->UIDescLong);
  PushName(state, record->IconName);
  PushLineCode(state, record->UIHint);
  return 5;
}

// (party index, alias): 0 is the player, n the n-th companion; applied at
// the next frame.
int EquipPlayerOrCompanionZuzirez(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  f64 index = 0.0;
  if (!LuaToFiniteNumber(state, 1, index)) return 0;
  QueueZuzirezRequest(SaturateToS32(index), AliasArg(state, 2));
  return 0;
}

int GetAvailableZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  if (inventory == nullptr) return 0;
  return PushName(state, inventory->GetAvailableZuzirez());
}

// ---- "debug" ---------------------------------------------------------------------

// Gathers every kind's aliases; prints nothing.
int PrintInventoryList(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 1, inventory)) return 0;
  if (inventory == nullptr) return 0;
  Array<Name> aliases(kMEMTAG_Lua);
  for (s32 kind = kIIT_CandyBag; kind <= kIIT_Candy; ++kind)
    inventory->GetAliasesByCategory(InventoryItemType(kind), aliases, kMostResults);
  return 0;
}

int AcquireAllZuzirezs(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (CoInventory* inventory = LocalInventory()) inventory->AcquireAllZuzirezs();
  return 0;
}

// (entity, costume item): gives the missing pieces and constructs the
// costume when it is not acquired, then enables and equips it.
int SwitchZuzirez(lua_State* state) {
  CoInventory* inventory = nullptr;
  if (!EntityCall(state, 2, inventory)) return 0;
  const InventoryItemResource* costume = GetInventoryItem(ItemArg(state, 2));
  if (inventory == nullptr || costume == nullptr || costume->ItemType != kIIT_Zuzirez) return 0;
  const Name alias = costume->ItemAlias;
  if (!inventory->HasZuzirez(alias)) {
    // A copy: giving pieces may run scripts that touch the resource.
    const Array<Name> pieces = costume->ZuzirezPieces;
    for (const Name& piece : pieces) {
      if (inventory->HasItem(piece)) continue;
      const RsRef<InventoryItemResource> item = ItemOfAlias(piece);
      if (item.IsValid()) inventory->AddItem(item, true);
    }
    inventory->ConstructZuzirez(alias, false);
  }
  inventory->SetZuzirezDisabled(alias, false);
  inventory->EquipZuzirez(alias);
  return 0;
}

}  // namespace

void RegisterInventoryScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Entities cache their inventory and outfit only when the classes are
  // known before the first entity looks one up.
  CoInventory::GetStaticType();
  CoOutfit::GetStaticType();
  static const struct {
    const char* name;
    lua_CFunction function;
  } kGame[] = {
      {"AddInventory", &AddInventory},
      {"RemoveInventoryItem", &RemoveInventoryItem},
      {"EquipZuzirez", &EquipZuzirez},
      {"EquipBattleItem", &EquipBattleItem},
      {"GetEquippedBattleItem", &GetEquippedBattleItem},
      {"EquipZuzirezForCompanion", &EquipZuzirezForCompanion},
      {"HasItem", &HasItem},
      {"GetItemCount", &GetItemCount},
      {"GetItemSellerCount", &GetItemSellerCount},
      {"SetItemSellerCount", &SetItemSellerCount},
      {"IsItemNew", &IsItemNew},
      {"ClearAllNewItemFlags", &ClearAllNewItemFlags},
      {"HasZuzirez", &HasZuzirez},
      {"IsZuzirezDisabled", &IsZuzirezDisabled},
      {"IsZuzirezPlayerOnly", &IsZuzirezPlayerOnly},
      {"DisableAllZuzirezs", &DisableAllZuzirezs},
      {"DisableZuzirez", &DisableZuzirez},
      {"EnableZuzirez", &EnableZuzirez},
      {"EnableAllZuzirezs", &EnableAllZuzirezs},
      {"GetCurrentCandyBag", &GetCurrentCandyBag},
      {"IsZuzirezConstructable", &IsZuzirezConstructable},
      {"GetAliasesByCategory", &GetAliasesByCategory},
      {"GetZuzirezParts", &GetZuzirezParts},
      {"ConstructZuzirez", &ConstructZuzirez},
      {"UnconstructZuzirez", &UnconstructZuzirez},
      {"MakePlayerConstructZuzirez", &MakePlayerConstructZuzirez},
      {"GetZuzirezUIInfo", &GetZuzirezUIInfo},
      {"GetItemUIInfo", &GetItemUIInfo},
      {"GetBattleStampCost", &GetBattleStampCost},
      {"GetTrickyTreatCards", &GetTrickyTreatCards},
      {"AddBattleItem", &AddBattleItem},
      {"IsBattleItemUnlocked", &IsBattleItemUnlocked},
      {"EquipPlayerOrCompanionZuzirez", &EquipPlayerOrCompanionZuzirez},
      {"GetMissingTrickyTreatCard", &GetMissingTrickyTreatCard},
      {"GetAvailableZuzirez", &GetAvailableZuzirez},
  };
  for (const auto& entry : kGame) g_gameScriptBindings.Append(entry.name, entry.function);
  g_debugScriptBindings.Append("PrintInventoryList", &PrintInventoryList);
  g_debugScriptBindings.Append("AcquireAllZuzirezs", &AcquireAllZuzirezs);
  g_debugScriptBindings.Append("SwitchZuzirez", &SwitchZuzirez);
}
