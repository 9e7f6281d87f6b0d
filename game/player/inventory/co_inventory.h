// CoInventory: what a character owns. The player character carries one
// (the entity's inventory slot); every other subsystem reaches it there.
//
// Per item alias one InventoryItem record (count, new-item flag, shop and
// unlock data); per costume alias one Zuzirez record (zuzirez.h) with the
// order the costumes were added and the costume worn now; the current
// candy bag with its capacity, hand prop and pail stance; the battle
// stamps known, unlocked and equipped per party member; the cards.
//
// Giving an item goes through AddItem, which applies its kind's rule:
// candy goes to the campaign's candy counters with HUD feedback, costumes
// become costume records, pieces and patterns may complete costumes,
// cards may reward a costume and achievements, candy bags may replace the
// current bag. Counts saturate at 2^32 - 1 instead of wrapping to 0.
//
// Every table is the engine's hash table keyed by interned names, so the
// order bags and cards are met in is the same on every peer.
//
// The save text (inventory_text.cpp) is one block of the engine's text
// format holding, in order: the item table (alias = InventoryItem{...}),
// the costume table (alias = Zuzirez{...}), the equipped battle items
// (member key = alias), the costume order and the battle item order. Each
// record is written whole, every attribute in its list's name order;
// tables go in slot order, so equal inventories write equal bytes. The
// worn costume, the candy bag and the pail stance are not written: the
// rules save the party's costumes themselves, and the bag is chosen again
// on reading. ReadSaveText replaces the tables by a text's (and gives
// costumes saved without their power the lure); MergeSaveText adds what
// another campaign's text holds without taking anything away.
//
// Ownership: the entity owns the component; the component owns its
// records and its copy of the pail stance. Threads: the game thread.
// Failures: invalid or unloadable item handles and empty aliases are
// ignored; queries on an alias without a record answer 0, false, null or
// the empty name; a save text the reader reports errors in changes
// nothing and is answered with false.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "game/player/inventory/zuzirez.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/prototype/prototype_ref.h"

struct Stance;

// One owned (or known) item: filled from its resource when first given.
struct InventoryItem {
  static constexpr const char* kTypeName = "InventoryItem";
  static Array<Attribute*>* GetAttributes();

  // The record an item resource gives when first added: count 0, new,
  // not unlocked.
  static InventoryItem FromResource(const InventoryItemResource& item);

  InventoryItemType ItemType = kIIT_Num;
  Name ItemAlias;
  u32 CurrentAmount = 0;
  PrototypeRef Prototype;
  u32 MaxCandyAmount = 0;
  bool ItemNew = true;
  LineCode UIName;
  LineCode UIDesc;
  LineCode UIHint;
  u32 IDNumber = 0;
  Tuple<String, String> ActionUITextPair;
  RsRef<Stance> PailStance;
  bool Unlocked = false;
  u32 UnlockLevel = 0;
  u32 Cost = 0;
  u32 SellerCount = 1;
  bool bUnique = false;
  bool IsDLC = false;
};

template <>
struct IsRelocatable<InventoryItem> : std::true_type {};

// Counts never wrap: an owned item must not become unowned.
inline u32 SaturatingIncrement(u32 count) { return count == 0xFFFFFFFFu ? count : count + 1; }

// What the inventory asks of code above or beside it that has not landed
// here: the player controller's costume power and the HUD's candy
// feedback. The game installs them; a null hook means no power is active,
// nothing needs refreshing and no feedback is shown.
void TriggerLocalHudCandy(Entity* owner, u32 level);
struct InventoryHooks {
  // The owner's controller has a costume power running now.
  bool (*isZuzirezPowerActive)(Entity* owner) = nullptr;
  // The running power may end now (false blocks a costume change).
  bool (*canEndZuzirezPower)(Entity* owner) = nullptr;
  void (*endZuzirezPower)(Entity* owner) = nullptr;
  // The controller refreshes the world's ability targets for the new
  // costume.
  void (*refreshAbilityTargets)(Entity* owner) = nullptr;
  // The HUD's candy feedback, level 1 to 3; by default the local player's
  // HUD gives it.
  void (*triggerGetCandy)(Entity* owner, u32 level) = &TriggerLocalHudCandy;
};
void SetInventoryHooks(const InventoryHooks& hooks);
const InventoryHooks& GetInventoryHooks();

class CoInventory : public Component {
public:
  static constexpr const char* kTypeName = "CoInventory";
  static constexpr EntitySlot kEntitySlot = kSLOT_Inventory;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  using ItemTable = HashTable<Name, InventoryItem>;
  using ZuzirezTable = HashTable<Name, Zuzirez>;

  CoInventory();
  ~CoInventory() override;

  void HandleMessage(Message* message) override;
  void OnAttached() override;
  void OnDetached() override;

  // ---- Items ---------------------------------------------------------------

  // One unit of the item, by its kind's rule.
  void AddItem(RsRef<InventoryItemResource> item, bool celebrate);
  // Counts one more of an existing alias, else inserts the record (a new
  // stamp or card with count 0, anything else with count 1).
  void AddItemRecord(const Name& alias, bool celebrate, const InventoryItem& record);
  // Lowers the count by n; at or below zero the record goes.
  void RemoveItem(const Name& alias, u32 n);
  bool HasItem(const Name& alias) const;
  u32 GetItemCount(const Name& alias) const;
  InventoryItem* GetItem(const Name& alias) { return m_items.Find(alias); }
  void ClearAllNewItemFlags();
  // Appends the kind's aliases: battle items and costumes in the order
  // they were added, cards once each, other kinds once per unit owned;
  // stops once `out` holds `limit` names.
  void GetAliasesByCategory(InventoryItemType kind, Array<Name>& out, u32 limit = 0xFFFFFFFFu);
  const ItemTable& GetItems() const { return m_items; }

  // ---- Candy bag -------------------------------------------------------------

  // The owned bag of strictly greatest capacity (the first met on ties)
  // becomes current; its hand prop goes to the owner and companions, its
  // pail stance to the owner's locomotion.
  void UpdateCandyBag();
  // The current bag's prototype as the carrier's hand prop; false when
  // there is no carrier, no CoOutfit or no current bag record.
  bool ApplyCandyBagProp(Entity* carrier);
  const Name& GetCandyBag() const { return m_candyBag; }
  u32 GetCandyBagCapacity() const { return m_candyBagCapacity; }
  const Stance* GetPailStance() const { return m_pailStance; }

  // ---- Battle stamps -----------------------------------------------------------

  void AddBattleItem(const Name& alias);
  bool IsBattleItemUnlocked(const Name& alias) const;
  void UnlockBattleItemsForLevel();
  void EquipBattleItem(const Name& memberKey, const Name& alias);
  Name GetEquippedBattleItem(const Name& memberKey) const;
  const Array<Name>& GetBattleItemOrder() const { return m_battleItemOrder; }

  // ---- Cards ---------------------------------------------------------------

  bool HasAllTrickyTreatCards() const;
  bool HasAllDLCTrickyTreatCards() const;
  bool HasBobbingForApplesCards() const;
  Name GetMissingTrickyTreatCard() const;

  // ---- Costumes (zuzirez.cpp) ------------------------------------------------

  void AddZuzirezRecord(const Zuzirez& record);
  bool HasZuzirez(const Name& alias) const;
  bool IsZuzirezDisabled(const Name& alias) const;
  bool IsZuzirezPlayerOnly(const Name& alias) const;
  Zuzirez* GetZuzirez(const Name& alias) { return m_zuzirezs.Find(alias); }
  const Zuzirez* GetZuzirez(const Name& alias) const { return m_zuzirezs.Find(alias); }
  Zuzirez* GetEquippedZuzirez();
  const Name& GetEquippedZuzirezAlias() const { return m_equippedZuzirez; }
  void GetZuzirezParts(const Name& alias, Array<Name>& out) const;
  bool IsZuzirezConstructable(const Name& alias) const;
  void ConstructZuzirez(const Name& alias, bool celebrate);
  void ConstructZuzirezsFromPieces(bool celebrate);
  void UnconstructZuzirez(const Name& alias);
  void EquipZuzirez(const Name& alias);
  void SetZuzirezDisabled(const Name& alias, bool disabled);
  void SetAllZuzirezsDisabled(bool disabled);
  Name GetAvailableZuzirez();
  void AcquireAllZuzirezs();
  const Array<Name>& GetZuzirezOrder() const { return m_zuzirezOrder; }

  // ---- Save text (the form above) ---------------------------------------------

  // Replaces `out` by the inventory's save text.
  void WriteSaveText(String& out) const;
  // Replaces the item and costume tables, the equipped battle items and
  // both orders by the text's, then chooses the candy bag again; nothing
  // is equipped, unlocked or sent. False, with the inventory unchanged,
  // for an empty text or one the reader reports an error in.
  bool ReadSaveText(const String& text);
  // Adds the item and costume records of another inventory's text: items
  // this inventory lacks or holds none of take the text's count (a battle
  // stamp only when this inventory lists it), recipes this inventory can
  // construct take the text's Acquired, and the black cat costume follows
  // the cards held here. False, with nothing merged, when the reader
  // reports an error in the text's opening or two tables.
  bool MergeSaveText(const String& text);

  // The current candy bag's hand prop for a companion that joins.
  static bool DressCompanion(Entity* companion, CoInventory* inventory);

  Array<RsRef<InventoryItemResource>> InitialInventory{kMEMTAG_Gameplay};
  Array<RsRef<InventoryItemResource>> InitialDLCInventory{kMEMTAG_Gameplay};
  RsRef<InventoryItemResource> DLCTrickyTreatCardReward;

private:
  void RunCardRules();
  void ApplyPailStance(RsRef<Stance> pailStance);
  void ClearPailStance();
  // The owner's CoOutfit, or null.
  class CoOutfit* OwnerOutfit() const;
  // Applies the record's outfit under its alias, or (null) the default
  // outfit without alias, to the outfit component.
  static void Dress(class CoOutfit* outfit, const Zuzirez* record);
  void Celebrate();
  void TestZuzirezAchievements();
  bool Wears(const Name& alias) const;

  ItemTable m_items{kMEMTAG_Gameplay};
  ZuzirezTable m_zuzirezs{kMEMTAG_Gameplay};
  Array<Name> m_zuzirezOrder{kMEMTAG_Gameplay};
  Array<Name> m_battleItemOrder{kMEMTAG_Gameplay};
  Name m_equippedZuzirez;
  Name m_candyBag;
  u32 m_candyBagCapacity = 0;
  HashTable<Name, Name> m_equippedBattleItems{kMEMTAG_Gameplay};
  Stance* m_pailStance = nullptr;
};

// The 35 "game" and 3 "debug" script functions of the inventory
// (inventory_script.cpp); once, before the script state installs the
// binding tables.
void RegisterInventoryScriptBindings();

// Sent to the inventory's owner when the worn costume changes; `entity`
// is the owner (none when made by the registered factory).
class ZuzirezChangedMessage : public Message {
public:
  static constexpr const char* kTypeName = "ZuzirezChangedMessage";
  static RTTIType* GetStaticType();
  ZuzirezChangedMessage() { Type = GetStaticType(); }
  EntityRef entity;
};
