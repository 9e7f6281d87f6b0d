/*
 * Keeps the player's items as records in m_items, keyed by alias, and applies what having them
 * brings: hand props and stance, stamp unlocks, card rewards and achievements. Resources enter
 * through AddItem, which sends candy to the current rules, Zuzirez items to records of their own
 * and the rest to AddItemRecord, where a first record and a repeat take different paths.
 * m_battleItemOrder remembers stamps in the order they were added, and code that walks it looks
 * each name up in m_items. Attaching adds the initial items before it settles the bag and the
 * unlocks, because both read those records.
 */
#include "game/player/inventory/co_inventory.h"

#include <new>

#include "anim/resource/stance.h"
#include "game/player/co_controller_player.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/leveled_up_message.h"
#include "game/session/wisp_rules.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "ui/lv_hud.h"

namespace {

InventoryHooks g_hooks;

// A pail stance (or its removal) blends in over this long.
constexpr f32 kPailStanceBlend = 0.1f;

// The names are interned on the first call and kept. `index` is not checked and must be 0 to 2.
const Name& CardName(u32 index) {
  static const Name names[3] = {Name::Intern("TrickyTreatCard_11"), Name::Intern("TrickyTreatCard_27"),
                                Name::Intern("TrickyTreatCard_50")};
  return names[index];
}

void InventoryItemAttributes(Array<Attribute*>& list) {
  using R = InventoryItem;
  AddReferenceAttribute<InventoryItemType>(list, KW_ATTRIBUTE_OFFSET(R, ItemType), "ItemType");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, ItemAlias), "ItemAlias");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, CurrentAmount), "CurrentAmount");
  AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(R, Prototype), "Prototype");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, MaxCandyAmount), "MaxCandyAmount");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, ItemNew), "ItemNew");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIName), "UIName");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIDesc), "UIDesc");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIHint), "UIHint");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, IDNumber), "IDNumber");
  AddReferenceAttribute<Tuple<String, String>>(list, KW_ATTRIBUTE_OFFSET(R, ActionUITextPair), "ActionUITextPair");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, PailStance), "PailStance");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, Unlocked), "Unlocked");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, UnlockLevel), "UnlockLevel");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, Cost), "Cost");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, SellerCount), "SellerCount");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, bUnique), "bUnique");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, IsDLC), "IsDLC");
}

}  // namespace

// CurrentAmount, ItemNew and Unlocked are not taken from the resource: they are the player's
// progress and keep the record's initial values until the inventory changes them.
InventoryItem InventoryItem::FromResource(const InventoryItemResource& item) {
  InventoryItem record;
  record.ItemType = item.ItemType;
  record.ItemAlias = item.ItemAlias;
  record.Prototype = item.Prototype;
  record.MaxCandyAmount = item.MaxCandyAmount;
  record.UIName = item.InventoryUIInfo.Name;
  record.UIDesc = item.InventoryUIInfo.ShortDesc;
  record.UIHint = item.InventoryUIInfo.Hint;
  record.IDNumber = item.IDNumber;
  record.ActionUITextPair = item.ActionUITextPair;
  record.PailStance = item.PailStance;
  record.UnlockLevel = item.UnlockLevel;
  record.Cost = item.Cost;
  record.SellerCount = item.SellerCount;
  record.bUnique = item.bUnique;
  record.IsDLC = item.IsDLC;
  return record;
}

// The entity is ignored; the signal goes to the local player's HUD, and without one nothing
// happens.
void TriggerLocalHudCandy(Entity*, u32 level) {
  if (LVHUD* hud = GetLocalPlayerHUD()) hud->TriggerGetCandy(s32(level));
}

// Replaces the whole set, so a hook left null in `hooks` is switched off; AddItem tests for null
// before it calls one.
void SetInventoryHooks(const InventoryHooks& hooks) { g_hooks = hooks; }
const InventoryHooks& GetInventoryHooks() { return g_hooks; }

Array<Attribute*>* InventoryItem::GetAttributes() { return ClassAttributeList<InventoryItem>(&InventoryItemAttributes); }

RTTIType* CoInventory::GetStaticType() {
  return StaticTypeRecord<CoInventory>(&Component::GetStaticType, &ClassFactory<CoInventory>,
                                       &CoInventory::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoInventory::GetAttributes() {
  return ClassAttributeList<CoInventory, Component>([](Array<Attribute*>& list) {
    using C = CoInventory;
    AddReferenceAttribute<Array<RsRef<InventoryItemResource>>>(list, KW_ATTRIBUTE_OFFSET(C, InitialInventory),
                                                                "InitialInventory");
    AddReferenceAttribute<Array<RsRef<InventoryItemResource>>>(list, KW_ATTRIBUTE_OFFSET(C, InitialDLCInventory),
                                                                "InitialDLCInventory");
    AddReferenceAttribute<RsRef<InventoryItemResource>>(list, KW_ATTRIBUTE_OFFSET(C, DLCTrickyTreatCardReward),
                                                         "DLCTrickyTreatCardReward");
  });
}

RTTIType* ZuzirezChangedMessage::GetStaticType() {
  return StaticTypeRecord<ZuzirezChangedMessage>(&Message::GetStaticType, &ClassFactory<ZuzirezChangedMessage>,
                                                 &Message::GetAttributes, kMEMTAG_Object);
}

CoInventory::CoInventory() { Type = GetStaticType(); }

// OnDetached has already freed the copy and nulled the pointer if it ran before; deleting null
// does nothing.
CoInventory::~CoInventory() { delete m_pailStance; }

void CoInventory::HandleMessage(Message* message) {
  if (message != nullptr && IsA(message->GetType(), LeveledUpMessage::GetStaticType())) UnlockBattleItemsForLevel();
}

void CoInventory::OnAttached() {
  WispRules* rules = GetCurrentWispRules();
  // A DLC game gets its extra items first and the ordinary ones as well, not one list instead of
  // the other.
  if (rules != nullptr && rules->IsDLCGame)
    for (const RsRef<InventoryItemResource>& item : InitialDLCInventory) AddItem(item, false);
  for (const RsRef<InventoryItemResource>& item : InitialInventory) AddItem(item, false);
  UpdateCandyBag();
  // Must follow the adds: it walks m_battleItemOrder, which AddItemRecord fills.
  UnlockBattleItemsForLevel();
}

// Takes the stance override off while the owner can still be reached, and frees the copy.
void CoInventory::OnDetached() { ClearPailStance(); }

// ---- Items ---------------------------------------------------------------------

void CoInventory::AddItem(RsRef<InventoryItemResource> item, bool celebrate) {
  if (!item.IsValid()) return;
  const InventoryItemResource* resource = GetInventoryItem(item);
  if (resource == nullptr) return;
  switch (resource->ItemType) {
    case kIIT_Zuzirez:
      AddZuzirezRecord(Zuzirez::FromResource(*resource));
      return;
    case kIIT_Candy: {
      // Candy leaves no record in m_items; the amount goes straight to the rules, and without
      // rules it is not counted.
      if (WispRules* rules = GetCurrentWispRules()) rules->AddCandy(resource->CandyAmount);
      static const Name levels[3] = {Name::Intern("Candy_SmallAmount"), Name::Intern("Candy_MediumAmount"),
                                     Name::Intern("Candy_LargeAmount")};
      // The hook gets a level from 1 to 3: Candy_MediumAmount matches at i = 1 and reports 2.
      // Candy with another alias is still added above but triggers no hook.
      for (u32 i = 0; i < 3; ++i)
        if (resource->ItemAlias == levels[i] && g_hooks.triggerGetCandy != nullptr)
          g_hooks.triggerGetCandy(GetOwner(), i + 1);
      return;
    }
    default:
      AddItemRecord(resource->ItemAlias, celebrate, InventoryItem::FromResource(*resource));
      return;
  }
}

void CoInventory::AddItemRecord(const Name& alias, bool celebrate, const InventoryItem& record) {
  // A known alias only gains one unit; the rest of its stored record stays, and the new record is
  // used just for its type.
  if (InventoryItem* existing = m_items.Find(alias)) {
    existing->CurrentAmount = SaturatingIncrement(existing->CurrentAmount);
    // The card rules may add a reward and so insert into m_items, which is why `existing` is not
    // used after this point.
    if (record.ItemType == kIIT_TrickyTreatCard) RunCardRules();
    // Asked on every repeated add, whatever the item's type, so the unlock can be requested more
    // than once.
    if (HasBobbingForApplesCards())
      if (WispRules* rules = GetCurrentWispRules()) rules->UnlockAchievement(Name::Intern("Achv_BobbingForApples"));
    return;
  }
  if (alias.IsEmpty()) return;
  InventoryItem copy = record;
  // Stamps and cards are first recorded with the count they come with, so they can be known
  // without being owned. A bag that arrives with 0 is stored with 1; a card that arrives with 0
  // stays at 0 until it is added again.
  if (copy.ItemType != kIIT_BattleItem && copy.ItemType != kIIT_TrickyTreatCard)
    copy.CurrentAmount = SaturatingIncrement(copy.CurrentAmount);
  // Nothing below may run for a record that was not stored, or m_battleItemOrder would name a
  // stamp m_items never held.
  if (!m_items.Set(alias, copy)) return;
  switch (copy.ItemType) {
    case kIIT_BattleItem:
      m_battleItemOrder.PushBack(alias);
      break;
    case kIIT_CandyBag:
      UpdateCandyBag();
      break;
    case kIIT_ZuzirezPiece:
    case kIIT_ZuzirezPattern:
      ConstructZuzirezsFromPieces(celebrate);
      break;
    default:
      break;
  }
}

void CoInventory::RemoveItem(const Name& alias, u32 n) {
  InventoryItem* record = m_items.Find(alias);
  if (record == nullptr) return;
  // Asking for more than there is takes the whole record out: with 3 held, n = 2 leaves 1, while n
  // = 3 or 5 removes it. The comparison also keeps the unsigned subtraction from wrapping.
  if (n >= record->CurrentAmount)
    m_items.Remove(alias);
  else
    record->CurrentAmount -= n;
}

// A record alone is not enough: a stamp or card known with a count of 0 is not had.
bool CoInventory::HasItem(const Name& alias) const {
  const InventoryItem* record = m_items.Find(alias);
  return record != nullptr && record->CurrentAmount != 0;
}

u32 CoInventory::GetItemCount(const Name& alias) const {
  const InventoryItem* record = m_items.Find(alias);
  return record != nullptr ? record->CurrentAmount : 0;
}

void CoInventory::ClearAllNewItemFlags() {
  for (auto& slot : m_items) slot.value.ItemNew = false;
}

// Appends to `out` without clearing it, and `limit` bounds the total: with 4 names already there
// and a limit of 10, at most 6 are added. Stamps and cards are listed once each even at count 0;
// kinds in the default case appear once per unit, so a count of 3 gives three equal names.
void CoInventory::GetAliasesByCategory(InventoryItemType kind, Array<Name>& out, u32 limit) {
  switch (kind) {
    case kIIT_BattleItem:
      for (const Name& alias : m_battleItemOrder) {
        if (out.Count() >= limit) return;
        out.PushBack(alias);
      }
      return;
    case kIIT_Zuzirez:
      for (const Name& alias : m_zuzirezOrder) {
        if (out.Count() >= limit) return;
        out.PushBack(alias);
      }
      return;
    case kIIT_Num:
      return;
    case kIIT_TrickyTreatCard:
      for (auto& slot : m_items) {
        if (out.Count() >= limit) return;
        if (slot.value.ItemType == kIIT_TrickyTreatCard) out.PushBack(slot.key);
      }
      return;
    default:
      // One name per unit: a count in the billions must not become a list
      // in the billions.
      for (auto& slot : m_items)
        if (slot.value.ItemType == kind)
          for (u32 i = 0; i < slot.value.CurrentAmount; ++i) {
            if (out.Count() >= limit) return;
            out.PushBack(slot.key);
          }
      return;
  }
}

// ---- Candy bag -------------------------------------------------------------------

void CoInventory::UpdateCandyBag() {
  // Kept to tell a real change of bag from a recount that picks the same one.
  const Name before = m_candyBag;
  m_candyBagCapacity = 0;
  RsRef<Stance> pailStance;
  for (auto& slot : m_items) {
    const InventoryItem& bag = slot.value;
    if (bag.ItemType != kIIT_CandyBag || bag.CurrentAmount == 0) continue;
    // Strictly greater, so of two equal bags the first met in the map stays. Capacities 100, 250,
    // 250 choose the second bag, and its stance goes with it.
    if (bag.MaxCandyAmount > m_candyBagCapacity) {
      m_candyBag = slot.key;
      m_candyBagCapacity = bag.MaxCandyAmount;
      pailStance = bag.PailStance;
    }
  }
  // With the same bag as before, props and stance are left alone; the capacity above has been
  // recounted all the same.
  if (m_candyBag == before) return;
  ApplyCandyBagProp(GetOwner());
  // Companions carry the player's bag too, so each one present gets the same prop.
  if (WispRules* rules = GetCurrentWispRules())
    for (u32 i = 0; i < rules->Companions.Count(); ++i)
      if (Entity* companion = rules->GetCompanion(i)) ApplyCandyBagProp(companion);
  if (pailStance.IsValid()) ApplyPailStance(pailStance);
}

// Reads m_candyBag, so the bag must be chosen before the call. False means nothing was attached:
// no carrier, no outfit component or no bag record.
bool CoInventory::ApplyCandyBagProp(Entity* carrier) {
  CoOutfit* outfit = carrier != nullptr ? carrier->GetComponent<CoOutfit>() : nullptr;
  if (outfit == nullptr) return false;
  const InventoryItem* bag = m_items.Find(m_candyBag);
  if (bag == nullptr || bag->ItemType != kIIT_CandyBag) return false;
  outfit->AttachHandProp(bag->Prototype);
  return true;
}

void CoInventory::ApplyPailStance(RsRef<Stance> pailStance) {
  Entity* owner = GetOwner();
  auto* locomotion = owner != nullptr ? owner->GetComponent<CoLocomotionAnimation>() : nullptr;
  if (locomotion == nullptr) return;
  // The override is taken off before the old copy is deleted, so the locomotion component is not
  // left holding a freed stance. If the new stance is missing or cannot be allocated, the override
  // stays off.
  locomotion->SetOverrideStance(nullptr, kPailStanceBlend);
  delete m_pailStance;
  m_pailStance = nullptr;
  const Stance* source = GetStance(pailStance);
  if (source == nullptr) return;
  // The component owns this private copy, which is what the locomotion component is given;
  // ApplyPailStance, ClearPailStance and the destructor free it.
  m_pailStance = new (std::nothrow) Stance(*source);
  if (m_pailStance != nullptr) locomotion->SetOverrideStance(m_pailStance, kPailStanceBlend);
}

void CoInventory::ClearPailStance() {
  Entity* owner = GetOwner();
  if (auto* locomotion = owner != nullptr ? owner->GetComponent<CoLocomotionAnimation>() : nullptr)
    if (locomotion->GetOverrideStance() != nullptr) locomotion->SetOverrideStance(nullptr, kPailStanceBlend);
  delete m_pailStance;
  m_pailStance = nullptr;
}

// ---- Battle stamps ---------------------------------------------------------------

void CoInventory::AddBattleItem(const Name& alias) {
  // Counts up a stamp that already has a record; an unknown alias is ignored, as AddItemRecord is
  // what creates records.
  InventoryItem* record = m_items.Find(alias);
  if (record == nullptr) return;
  // Tested before the increment, so only the step from 0 to 1 marks the stamp as new.
  if (record->CurrentAmount == 0) record->ItemNew = true;
  record->CurrentAmount = SaturatingIncrement(record->CurrentAmount);
  // Runs after the increment so that this stamp counts as well. One ordinary stamp still at 0 ends
  // the check; DLC stamps are left out, and so are names whose record RemoveItem took away.
  for (const Name& known : m_battleItemOrder) {
    const InventoryItem* stamp = m_items.Find(known);
    if (stamp != nullptr && !stamp->IsDLC && stamp->CurrentAmount == 0) return;
  }
  if (WispRules* rules = GetCurrentWispRules()) rules->UnlockAchievement(Name::Intern("Achv_BattleStamps"));
}

bool CoInventory::IsBattleItemUnlocked(const Name& alias) const {
  const InventoryItem* record = m_items.Find(alias);
  return record != nullptr && record->Unlocked;
}

// Sets flags and never clears them, so calling it again does no harm. At level 5, stamps with
// UnlockLevel 5 or lower open and one with 6 stays as it was.
void CoInventory::UnlockBattleItemsForLevel() {
  // Without a session nothing is unlocked.
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr) return;
  const u32 level = rules->GetLevelForExperience(nullptr);
  for (const Name& alias : m_battleItemOrder)
    if (InventoryItem* stamp = m_items.Find(alias))
      if (stamp->UnlockLevel <= level) stamp->Unlocked = true;
}

void CoInventory::EquipBattleItem(const Name& memberKey, const Name& alias) {
  if (memberKey.IsEmpty()) return;
  // An empty alias is let through: it is stored and clears the member's slot.
  if (!alias.IsEmpty() && m_items.Find(alias) == nullptr) return;
  m_equippedBattleItems.Set(memberKey, alias);
}

// A member never equipped and one whose slot was cleared both give the empty name.
Name CoInventory::GetEquippedBattleItem(const Name& memberKey) const {
  const Name* alias = m_equippedBattleItems.Find(memberKey);
  return alias != nullptr ? *alias : Name();
}

// ---- Cards ---------------------------------------------------------------------

namespace {

// Without rules this is false, so the ordinary card checks still run then and the DLC check does
// not.
bool IsDLCCampaign() {
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr && rules->IsDLCGame;
}

}  // namespace

bool CoInventory::HasAllTrickyTreatCards() const {
  if (IsDLCCampaign()) return false;
  // Walks the table by slot index, so free slots have to be skipped before their value is read.
  for (u32 i = 0; i < m_items.Capacity(); ++i)
    if (m_items.IsUsed(i) && m_items.ValueAt(i).ItemType == kIIT_TrickyTreatCard && m_items.ValueAt(i).CurrentAmount == 0)
      return false;
  return true;
}

// Counts only cards marked IsDLC; an ordinary card at 0 does not hold the set back.
bool CoInventory::HasAllDLCTrickyTreatCards() const {
  if (!IsDLCCampaign()) return false;
  for (u32 i = 0; i < m_items.Capacity(); ++i) {
    if (!m_items.IsUsed(i)) continue;
    const InventoryItem& card = m_items.ValueAt(i);
    if (card.ItemType == kIIT_TrickyTreatCard && card.IsDLC && card.CurrentAmount == 0) return false;
  }
  return true;
}

bool CoInventory::HasBobbingForApplesCards() const {
  if (IsDLCCampaign()) return false;
  for (u32 i = 0; i < 3; ++i) {
    // A card never given blocks the set like one known but not owned:
    // only the three cards themselves complete it.
    const InventoryItem* card = m_items.Find(CardName(i));
    if (card == nullptr || card->CurrentAmount == 0) return false;
  }
  return true;
}

// Gives the first match in slot order, not in the order cards were added. Unique cards are passed
// over, and the empty name means none is missing.
Name CoInventory::GetMissingTrickyTreatCard() const {
  for (u32 i = 0; i < m_items.Capacity(); ++i) {
    if (!m_items.IsUsed(i)) continue;
    const InventoryItem& card = m_items.ValueAt(i);
    if (card.ItemType == kIIT_TrickyTreatCard && !card.bUnique && card.CurrentAmount == 0) return m_items.KeyAt(i);
  }
  return Name();
}

// Called after a card's count went up. The two set checks ask for opposite campaigns, so a single
// call grants one reward at most.
void CoInventory::RunCardRules() {
  static const Name blackCat = Name::Intern("Zuzirez_BlackCat");
  WispRules* rules = GetCurrentWispRules();
  // Having the Zuzirez already is what stops the celebration and the unlock from repeating on each
  // further card.
  if (HasAllTrickyTreatCards() && !HasZuzirez(blackCat)) {
    SetZuzirezDisabled(blackCat, false);
    ConstructZuzirez(blackCat, true);
    Celebrate();
    if (rules != nullptr) rules->UnlockAchievement(Name::Intern("Achv_TrickyTreatCards"));
  }
  static const Name reward = Name::Intern("BattleItem_MultiWingBat");
  // The reward goes through AddItem like any other item, so it gets its record and its place in
  // the stamp order by the usual path.
  if (HasAllDLCTrickyTreatCards() && !HasItem(reward)) AddItem(DLCTrickyTreatCardReward, false);
}
