// Costume records and CoInventory's costume operations: construction from
// pieces, acquiring, equipping with outfit, message and sound, enabling
// and disabling, the choice of a costume for companions, and the costume
// achievements.
#include "game/player/inventory/zuzirez.h"

#include "anim/resource/stance.h"
#include "audio/sound_service.h"
#include "game/interaction/co_player_celebration.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "object/reflection/container_kinds.h"
#include "object/values/sound_cue.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

// Interned on the first call rather than during static initialization, so nothing depends on the
// name table being ready before this file's globals.
const Name& BlackCat() {
  static const Name name = Name::Intern("Zuzirez_BlackCat");
  return name;
}

// Pairs each field's offset with the text name it goes by in an attribute block. The save text
// stores costume records as such blocks, so a new field that has to be saved must be added here as
// well.
void ZuzirezAttributes(Array<Attribute*>& list) {
  using R = Zuzirez;
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, ZuzirezAlias), "ZuzirezAlias");
  AddReferenceAttribute<RsRef<::Outfit>>(list, KW_ATTRIBUTE_OFFSET(R, Outfit), "Outfit");
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(R, ZuzirezPieceAliases), "ZuzirezPieceAliases");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, ZuzirezPowerStance), "ZuzirezPowerStance");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, CompanionZuzirezPowerStance),
                                       "CompanionZuzirezPowerStance");
  AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(R, CombatProto), "CombatProto");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, Acquired), "Acquired");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, Disabled), "Disabled");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, PlayerOnly), "PlayerOnly");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, bHasActivePower), "bHasActivePower");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIName), "UIName");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIDesc), "UIDesc");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIDescLong), "UIDescLong");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, UIHint), "UIHint");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, IconName), "IconName");
  AddReferenceAttribute<ActivePowerType>(list, KW_ATTRIBUTE_OFFSET(R, ActivePower), "ActivePower");
}

// A null entity and an entity without the component give the same null, so callers need only one
// check.
CoOutfit* CostumeOutfitOf(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoOutfit>() : nullptr;
}

}  // namespace

Array<Attribute*>* Zuzirez::GetAttributes() { return ClassAttributeList<Zuzirez>(&ZuzirezAttributes); }

// Builds the starting state of a costume from its resource. Acquired and Disabled are copied too,
// so a costume can begin owned or locked before the inventory has done anything with it.
Zuzirez Zuzirez::FromResource(const InventoryItemResource& item) {
  Zuzirez record;
  record.ZuzirezAlias = item.ItemAlias;
  record.Outfit = item.OutfitResource;
  record.ZuzirezPieceAliases = item.ZuzirezPieces;
  record.ZuzirezPowerStance = item.ZuzirezPowerStance;
  record.CompanionZuzirezPowerStance = item.CompanionZuzirezPowerStance;
  record.CombatProto = item.CombatProto;
  record.Acquired = item.bAcquired;
  record.Disabled = item.bDisabled;
  record.PlayerOnly = item.PlayerOnly;
  record.bHasActivePower = item.bHasActivePower;
  record.UIName = item.InventoryUIInfo.Name;
  record.UIDesc = item.InventoryUIInfo.ShortDesc;
  record.UIDescLong = item.InventoryUIInfo.LongDesc;
  record.UIHint = item.InventoryUIInfo.Hint;
  record.IconName = item.InventoryUIInfo.IconName;
  record.ActivePower = item.bHasActivePower ? kAPT_Lure : item.eActivePower;
  return record;
}

// ---- Records --------------------------------------------------------------------

void CoInventory::AddZuzirezRecord(const Zuzirez& record) {
  const Name alias = record.ZuzirezAlias;
  // The first record of an alias wins: adding it again changes nothing, which keeps an already
  // acquired costume from being reset.
  if (alias.IsEmpty() || m_zuzirezs.Find(alias) != nullptr) return;
  if (!m_zuzirezs.Set(alias, record)) return;
  // Reached only after the table took the record, so a refused insert leaves no stray alias in the
  // order.
  m_zuzirezOrder.PushBack(alias);
  // The count check matters: a costume without pieces passes IsZuzirezConstructable, and would be
  // acquired and put on merely by being added.
  if (record.ZuzirezPieceAliases.Count() > 0) ConstructZuzirez(alias, true);
}

bool CoInventory::HasZuzirez(const Name& alias) const {
  const Zuzirez* record = m_zuzirezs.Find(alias);
  return record != nullptr && record->Acquired;
}

// An unknown alias counts as disabled, so a caller asking about a missing costume is told it
// cannot be used.
bool CoInventory::IsZuzirezDisabled(const Name& alias) const {
  const Zuzirez* record = m_zuzirezs.Find(alias);
  return record == nullptr || record->Disabled;
}

bool CoInventory::IsZuzirezPlayerOnly(const Name& alias) const {
  const Zuzirez* record = m_zuzirezs.Find(alias);
  return record == nullptr || record->PlayerOnly;
}

Zuzirez* CoInventory::GetEquippedZuzirez() {
  return m_equippedZuzirez.IsEmpty() ? nullptr : m_zuzirezs.Find(m_equippedZuzirez);
}

// Appends to the caller's array without clearing it; an unknown alias adds nothing.
void CoInventory::GetZuzirezParts(const Name& alias, Array<Name>& out) const {
  if (const Zuzirez* record = m_zuzirezs.Find(alias))
    for (const Name& piece : record->ZuzirezPieceAliases) out.PushBack(piece);
}

// Sets the flag only: nothing is equipped or celebrated, achievements are not tested, and disabled
// costumes stay disabled.
void CoInventory::AcquireAllZuzirezs() {
  for (auto& slot : m_zuzirezs) slot.value.Acquired = true;
}

// ---- Construction ------------------------------------------------------------------

bool CoInventory::IsZuzirezConstructable(const Name& alias) const {
  const Zuzirez* record = m_zuzirezs.Find(alias);
  if (record == nullptr) return false;
  // One missing piece is enough to fail. An empty piece list runs no check and so counts as
  // constructable.
  for (const Name& piece : record->ZuzirezPieceAliases)
    if (!HasItem(piece)) return false;
  return true;
}

void CoInventory::ConstructZuzirez(const Name& alias, bool celebrate) {
  Zuzirez* record = m_zuzirezs.Find(alias);
  if (record != nullptr && !record->Acquired && IsZuzirezConstructable(alias)) {
    // Must come before the equip, because EquipZuzirez turns down a costume that is not acquired.
    // A disabled costume still becomes acquired here, but is neither put on nor celebrated.
    record->Acquired = true;
    EquipZuzirez(alias);
    // The equip may have run scripts that changed the table.
    record = m_zuzirezs.Find(alias);
    if (record != nullptr && !record->Disabled && celebrate) Celebrate();
  }
  // Runs even when nothing was constructed, so costumes acquired by other means are noticed on the
  // next attempt.
  TestZuzirezAchievements();
}

void CoInventory::ConstructZuzirezsFromPieces(bool celebrate) {
  // Aliases first: constructing equips, and what an equip sets off may add
  // records to the table being walked.
  Array<Name> recipes(kMEMTAG_Gameplay);
  for (auto& slot : m_zuzirezs)
    if (slot.value.ZuzirezPieceAliases.Count() > 0 && !slot.value.Acquired) recipes.PushBack(slot.key);
  for (const Name& alias : recipes) {
    // Looked up afresh for each alias, since an earlier pass of this loop may have removed the
    // record or already acquired it.
    const Zuzirez* record = m_zuzirezs.Find(alias);
    if (record != nullptr && !record->Acquired) ConstructZuzirez(alias, celebrate);
  }
}

// The pieces stay in the inventory, so a later ConstructZuzirez can acquire the costume again.
void CoInventory::UnconstructZuzirez(const Name& alias) {
  Zuzirez* record = m_zuzirezs.Find(alias);
  if (record == nullptr) return;
  record->Acquired = false;
  if (alias == m_equippedZuzirez) EquipZuzirez(Name());
}

void CoInventory::Celebrate() {
  Entity* owner = GetOwner();
  auto* celebration = owner != nullptr ? owner->GetComponent<CoPlayerCelebration>() : nullptr;
  if (celebration != nullptr) celebration->RequestZuzirezFanfare();
}

void CoInventory::TestZuzirezAchievements() {
  // Without a session nothing is unlocked.
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr) return;
  // True for a costume that is acquired and not disabled, whether or not anybody has it on.
  auto worn = [this](const Name& alias) {
    const Zuzirez* record = m_zuzirezs.Find(alias);
    return record != nullptr && record->Acquired && !record->Disabled;
  };
  if (!rules->IsDLCGame) {
    u32 owned = 0;
    for (const Name& alias : m_zuzirezOrder)
      if (worn(alias)) ++owned;
    static const Name lots = Name::Intern("Achv_LotsOZuzirezs");
    static const Name pumpkin = Name::Intern("Zuzirez_Pumpkin");
    static const Name pumpkinAchievement = Name::Intern("Achv_PumpkinZuzirez");
    // Disabled costumes do not count: with six acquired and two of them disabled, owned is 4 and
    // this stays locked.
    if (owned >= 5) rules->UnlockAchievement(lots);
    if (worn(pumpkin)) rules->UnlockAchievement(pumpkinAchievement);
  } else {
    static const Name eyeball = Name::Intern("Zuzirez_Eyeball");
    static const Name eyeballAchievement = Name::Intern("Achv_DLC_Eyeball");
    if (worn(eyeball)) rules->UnlockAchievement(eyeballAchievement);
  }
}

// ---- Equipping -------------------------------------------------------------------------

void CoInventory::Dress(CoOutfit* outfit, const Zuzirez* record) {
  if (outfit == nullptr) return;
  // Without a record the component's own Outfit goes on under an empty alias, which is how a
  // costume is taken off. Companions are dressed through here as well as the owner.
  if (record != nullptr)
    outfit->ApplyOutfit(record->Outfit, record->ZuzirezAlias);
  else
    outfit->ApplyOutfit(outfit->Outfit, Name());
}

CoOutfit* CoInventory::OwnerOutfit() const { return CostumeOutfitOf(GetOwner()); }

// Asks the outfit component what is on the body, not m_equippedZuzirez; an owner without an outfit
// wears nothing.
bool CoInventory::Wears(const Name& alias) const {
  const CoOutfit* outfit = OwnerOutfit();
  return outfit != nullptr && outfit->GetCostumeAlias() == alias;
}

// A usable alias puts that costume on, and an empty one takes the current costume off. The
// message, the sound and the ability refresh belong only to putting one on.
void CoInventory::EquipZuzirez(const Name& alias) {
  if (alias == m_equippedZuzirez) return;
  Entity* owner = GetOwner();
  const Zuzirez* record = m_zuzirezs.Find(alias);
  if (record != nullptr && record->Acquired && !record->Disabled) {
    const InventoryHooks& hooks = GetInventoryHooks();
    if (owner != nullptr && hooks.isZuzirezPowerActive != nullptr && hooks.isZuzirezPowerActive(owner)) {
      // A running power that may not end yet blocks the whole change, leaving the outfit and
      // m_equippedZuzirez as they were.
      if (hooks.canEndZuzirezPower != nullptr && !hooks.canEndZuzirezPower(owner)) return;
      if (hooks.endZuzirezPower != nullptr) hooks.endZuzirezPower(owner);
      // The hook runs outside code that may change the table, so the earlier pointer cannot be
      // relied on.
      record = m_zuzirezs.Find(alias);
      if (record == nullptr) return;
    }
    Dress(OwnerOutfit(), record);
    // Set before the message goes out, so a receiver that asks for the equipped costume gets the
    // new one.
    m_equippedZuzirez = alias;
    auto* message = owner != nullptr ? static_cast<ZuzirezChangedMessage*>(
                                           ZuzirezChangedMessage::GetStaticType()->CreateObject())
                                     : nullptr;
    if (message != nullptr) {
      message->entity.Assign(owner);
      Message* sent = message;
      SendMessage(&sent, owner);
    }
    static const Name swap = Name::Intern("SFX/Interactions/ZuzirezSwap");
    SoundCue cue;
    cue.Name = swap;
    PoolHandle dropped;
    PlaySoundEvent(cue, dropped);
    if (owner != nullptr && hooks.refreshAbilityTargets != nullptr) hooks.refreshAbilityTargets(owner);
    return;
  }
  // A named costume that is missing, not acquired or disabled leaves the current one on; only the
  // empty name goes on to undress.
  if (!alias.IsEmpty()) return;
  m_equippedZuzirez = Name();
  Dress(OwnerOutfit(), nullptr);
}

// ---- Enabling and disabling ------------------------------------------------------------

void CoInventory::SetZuzirezDisabled(const Name& alias, bool disabled) {
  // No costume names no record, and everyone wearing nothing would match it
  // below and be dressed in the next free costume.
  if (alias.IsEmpty()) return;
  // The flag has to be set before the searches below, or GetAvailableZuzirez could offer the very
  // costume being disabled.
  if (Zuzirez* record = m_zuzirezs.Find(alias)) record->Disabled = disabled;
  // Enabling only clears the flag; nobody is dressed again in a costume they lost earlier.
  if (!disabled) return;
  if (Wears(alias)) EquipZuzirez(GetAvailableZuzirez());
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr) return;
  // Each wearer is dressed before the next search, so replacements are not handed out twice. If
  // the owner and two companions wear C and only A and B are free, the owner gets A, the first
  // companion B, and the second its default outfit.
  for (u32 i = 0; i < rules->Companions.Count(); ++i) {
    CoOutfit* outfit = CostumeOutfitOf(rules->GetCompanion(i));
    if (outfit == nullptr || outfit->GetCostumeAlias() != alias) continue;
    const Name replacement = GetAvailableZuzirez();
    Dress(outfit, replacement.IsEmpty() ? nullptr : m_zuzirezs.Find(replacement));
  }
}

void CoInventory::SetAllZuzirezsDisabled(bool disabled) {
  Array<Name> aliases(kMEMTAG_Gameplay);
  // The aliases are copied first because SetZuzirezDisabled can equip, and an equip may change the
  // table.
  for (auto& slot : m_zuzirezs) aliases.PushBack(slot.key);
  for (const Name& alias : aliases) {
    // Enabling everything skips the black cat until it is acquired, so its lock survives a general
    // unlock.
    if (!disabled && alias == BlackCat() && !HasZuzirez(alias)) continue;
    // Disabling goes one costume at a time, so the owner may change on the way: wearing A with B
    // free, disabling A puts on B, then disabling B finds nothing and undresses.
    SetZuzirezDisabled(alias, disabled);
  }
}

// Returns the first costume in m_zuzirezOrder that is acquired, enabled, not player-only and worn
// by neither the owner nor a companion, or an empty name when there is none.
Name CoInventory::GetAvailableZuzirez() {
  const CoOutfit* own = OwnerOutfit();
  const Name worn = own != nullptr ? own->GetCostumeAlias() : Name();
  WispRules* rules = GetCurrentWispRules();
  for (const Name& alias : m_zuzirezOrder) {
    const Zuzirez* record = m_zuzirezs.Find(alias);
    // The null check is needed because the order and the table are restored from a save
    // separately, so an alias may have no record.
    if (record == nullptr || record->PlayerOnly || record->Disabled || !record->Acquired) continue;
    if (!worn.IsEmpty() && alias == worn) continue;
    bool taken = false;
    // Without a session there are no companions to ask, so only the owner's costume is ruled out.
    for (u32 i = 0; rules != nullptr && i < rules->Companions.Count() && !taken; ++i) {
      const CoOutfit* outfit = CostumeOutfitOf(rules->GetCompanion(i));
      taken = outfit != nullptr && outfit->GetCostumeAlias() == alias;
    }
    if (!taken) return alias;
  }
  return Name();
}

// ---- The campaign's calls ------------------------------------------------------------------

bool CoInventory::DressCompanion(Entity* companion, CoInventory* inventory) {
  // Goes to ApplyCandyBagProp and not through Dress, so no costume record is consulted here;
  // without an inventory the answer is false.
  return inventory != nullptr && inventory->ApplyCandyBagProp(companion);
}
