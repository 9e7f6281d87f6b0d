/*
 * Keeps a player's item names and costume table, dresses entities from them, and converts the
 * whole to and from one text block. Costume ownership is held twice, as the owned flag in the
 * table and as a name in ownedCostumes. AddCostume and MergeFromString keep the two in step entry
 * by entry, while LoadFromString takes both from the text. EquipZuzirez goes by the flag. The
 * writer and the reader agree on key names and on the order of fields in a costume tuple, so a
 * change to one needs the same change in the other.
 */
#include "game/player/co_inventory.h"

#include <cstring>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/player/outfit/co_outfit.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/value_kind.h"

namespace {

// Written by SaveToString and compared by ReadContent; with another name here, texts saved before
// the change no longer read.
constexpr const char* kBlockName = "Inventory";

// Everything the text form carries, read apart from any inventory so that
// a text that does not read leaves the inventory as it was.
struct InventoryContent {
  Array<Name> items{kMEMTAG_Gameplay};
  Array<CoInventory::Costume> costumes{kMEMTAG_Gameplay};
  Array<Name> owned{kMEMTAG_Gameplay};
  Name current;
  Name outfitItem;
  s32 outfitItemKind = 0;
  // A text without a CandyLimit key leaves this at 9999, and LoadFromString then stores 9999
  // whatever limit the inventory had.
  u32 candyLimit = CoInventory::kDefaultCandyLimit;
};

// The tuple carries no field names, so ReadCostumes relies on this exact order: name, owned,
// disabled, outfit.
void WriteCostumes(OutputDataStream& stream, const Array<CoInventory::Costume>& costumes) {
  stream.WriteToken(kTOKEN_ListOpen);
  for (const CoInventory::Costume& costume : costumes) {
    stream.WriteToken(kTOKEN_TupleOpen);
    stream.WriteName(costume.name);
    stream.WriteBool(costume.owned);
    stream.WriteBool(costume.disabled);
    stream.WriteName(costume.outfit);
    stream.WriteToken(kTOKEN_TupleClose);
  }
  stream.WriteToken(kTOKEN_ListClose);
}

// Has no result of its own; ReadContent looks at the stream's errors afterwards. The list is
// emptied first, so a second Costumes key replaces the first one's entries instead of adding to
// them.
void ReadCostumes(InputDataStream& stream, Array<CoInventory::Costume>& costumes) {
  costumes.SetCount(0);
  if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
  while (!container_kind_detail::Closes(stream, kTOKEN_ListClose)) {
    const size_t before = stream.GetPosition();
    CoInventory::Costume costume;
    stream.ExpectToken(kTOKEN_TupleOpen);
    stream.ReadName(costume.name);
    stream.ReadBool(costume.owned);
    stream.ReadBool(costume.disabled);
    stream.ReadName(costume.outfit);
    stream.ExpectToken(kTOKEN_TupleClose);
    costumes.PushBack(costume);
    // An entry that consumed no input would be read again at the same position for ever; comparing
    // positions ends the loop.
    if (stream.GetPosition() == before) break;
  }
}

// False when the text is no inventory block or the reader counted an
// error anywhere in it.
bool ReadContent(const String& text, InventoryContent& out) {
  if (text.Length() == 0) return false;
  TextInputDataStream stream(text.CStr(), text.Length());
  if (stream.AtEnd()) return false;
  // The block name is checked before any key, so a block of another kind is refused even if its
  // keys look familiar.
  if (stream.BeginBlock() != Name::Intern(kBlockName)) return false;
  String key;
  while (!stream.AtEnd() && !stream.IsBlockEnd() && !stream.HasErrors()) {
    const size_t before = stream.GetPosition();
    if (!stream.ReadStringKey(key)) break;
    const char* k = key.CStr();
    // Keys are matched by name, so their order in the text is free and an absent key leaves its
    // field at the initial value. An unknown key has its value skipped and does not by itself make
    // the text fail.
    if (std::strcmp(k, "Items") == 0)
      ValueKind<Array<Name>>::Read(stream, out.items);
    else if (std::strcmp(k, "Costumes") == 0)
      ReadCostumes(stream, out.costumes);
    else if (std::strcmp(k, "Owned") == 0)
      ValueKind<Array<Name>>::Read(stream, out.owned);
    else if (std::strcmp(k, "Costume") == 0)
      stream.ReadName(out.current);
    else if (std::strcmp(k, "OutfitItem") == 0)
      stream.ReadName(out.outfitItem);
    else if (std::strcmp(k, "OutfitItemKind") == 0)
      stream.ReadS32(out.outfitItemKind);
    else if (std::strcmp(k, "CandyLimit") == 0)
      stream.ReadU32(out.candyLimit);
    else
      stream.SkipValue();
    // Same guard as in ReadCostumes: a pass that moved nothing forward must not repeat.
    if (stream.GetPosition() == before) break;
  }
  // The loop also ends on an error or an early break, so reaching this line does not yet mean the
  // block was read to its end.
  if (stream.HasErrors()) return false;
  if (!stream.EndBlock()) return false;
  // One block and nothing after it: trailing text means the string is not
  // what SaveToString wrote.
  return !stream.HasErrors() && stream.AtEnd();
}

}  // namespace

RTTIType* CoInventory::GetStaticType() {
  return StaticTypeRecord<CoInventory>(&Component::GetStaticType, &ClassFactory<CoInventory>,
                                       &CoInventory::GetAttributes, kMEMTAG_Gameplay);
}

// Adds no attributes of its own and hands out the parent's list.
Array<Attribute*>* CoInventory::GetAttributes() { return Component::GetAttributes(); }

RTTIType* ZuzirezChangedMessage::GetStaticType() {
  return StaticTypeRecord<ZuzirezChangedMessage>(&Message::GetStaticType, &ClassFactory<ZuzirezChangedMessage>,
                                                 &Message::GetAttributes, kMEMTAG_Object);
}

CoInventory::CoInventory() { Type = GetStaticType(); }

// Linear search that returns the first match. The pointer goes into the costumes array, so do not
// keep it across a PushBack or a reload of the table.
CoInventory::Costume* CoInventory::FindCostume(const Name& name) {
  for (Costume& costume : costumes)
    if (costume.name == name) return &costume;
  return nullptr;
}

// The other overload only searches, so casting const away changes nothing, and the result is const
// again for the caller.
const CoInventory::Costume* CoInventory::FindCostume(const Name& name) const {
  return const_cast<CoInventory*>(this)->FindCostume(name);
}

// The empty name is refused because EquipZuzirez reads it as "take the costume off". Adding a
// known name updates its entry: a second call with owned false keeps one entry, clears its flag
// and drops the name from ownedCostumes.
void CoInventory::AddCostume(const Name& name, const Name& outfit, bool owned, bool disabled) {
  if (name.IsEmpty()) return;
  Costume* costume = FindCostume(name);
  if (costume == nullptr) {
    Costume added;
    added.name = name;
    costumes.PushBack(added);
    // Points at the stored entry, not at the local, so that the assignments below reach the table.
    costume = &costumes.Back();
  }
  costume->outfit = outfit;
  costume->owned = owned;
  costume->disabled = disabled;
  if (owned) {
    // A negative Find result means absent; the test keeps a name from being listed twice.
    if (ownedCostumes.Find(name) < 0) ownedCostumes.PushBack(name);
  } else {
    ownedCostumes.RemoveValue(name);
  }
}

bool CoInventory::DressCompanion(Entity* companion, CoInventory* inventory) {
  if (companion == nullptr || inventory == nullptr) return false;
  if (inventory->outfitItemKind != 0 || inventory->outfitItem.IsEmpty()) return false;
  CoOutfit* outfit = static_cast<CoOutfit*>(companion->GetComponentOfType(CoOutfit::GetStaticType()));
  if (outfit == nullptr) return false;
  // The true that follows says the outfit was asked for, not that the companion's look changed.
  outfit->SetOutfit(ResolveOutfitName(inventory->outfitItem.Text()), false);
  return true;
}

// The inventory is updated first, then the outfit, then the owner is told. Without an outfit
// component the costume still changes and the message still goes out; without an owner only
// currentCostume changes.
void CoInventory::EquipZuzirez(CoInventory* inventory, const Name& costume) {
  if (inventory == nullptr) return;
  Entity* owner = inventory->GetOwner();
  CoOutfit* outfit =
      owner != nullptr ? static_cast<CoOutfit*>(owner->GetComponentOfType(CoOutfit::GetStaticType())) : nullptr;
  if (costume.IsEmpty()) {
    // Taking off when nothing is worn sends no message, whereas equipping the costume already worn
    // goes through and sends one again.
    if (inventory->currentCostume.IsEmpty()) return;
    inventory->currentCostume = Name();
    // The outfit resource is passed back unchanged; only the costume name becomes empty.
    if (outfit != nullptr) outfit->ApplyOutfit(outfit->Outfit, Name());
  } else {
    const Costume* entry = inventory->FindCostume(costume);
    if (entry == nullptr || !entry->owned || entry->disabled) return;
    inventory->currentCostume = costume;
    if (outfit != nullptr) outfit->ApplyOutfit(ResolveOutfitName(entry->outfit.Text()), costume);
  }
  if (owner == nullptr) return;
  Message* message = new ZuzirezChangedMessage;
  // Without memory for the message only the notice is lost; the costume has already changed.
  if (message == nullptr) return;
  // Read back from the inventory so that one line serves both branches: the new name, or empty
  // after taking off.
  static_cast<ZuzirezChangedMessage*>(message)->costume = inventory->currentCostume;
  SendMessage(&message, owner);
}

void CoInventory::LoadFromString(CoInventory* inventory, const String& text) {
  if (inventory == nullptr) return;
  InventoryContent content;
  if (!ReadContent(text, content)) return;
  inventory->items = content.items;
  inventory->costumes = content.costumes;
  inventory->ownedCostumes = content.owned;
  // Only the name is stored. Unlike EquipZuzirez, loading neither dresses the owner nor sends a
  // message.
  inventory->currentCostume = content.current;
  inventory->outfitItem = content.outfitItem;
  inventory->outfitItemKind = content.outfitItemKind;
  inventory->candyLimit = content.candyLimit;
}

// Uses only the text's items and costume entries. Its Owned list, worn costume, outfit item and
// candy limit are parsed but not merged; ownership comes from the flag in each costume entry.
void CoInventory::MergeFromString(const String& text, CoInventory* inventory) {
  if (inventory == nullptr) return;
  InventoryContent content;
  if (!ReadContent(text, content)) return;
  // Find runs against the growing list, so an item named twice in the text is added once.
  for (const Name& item : content.items)
    if (inventory->items.Find(item) < 0) inventory->items.PushBack(item);
  for (const Costume& costume : content.costumes) {
    Costume* mine = inventory->FindCostume(costume.name);
    if (mine == nullptr) {
      inventory->costumes.PushBack(costume);
    } else if (costume.owned && !mine->owned) {
      // Only ownership is raised, never taken away; the inventory's own disabled flag and outfit
      // stay.
      mine->owned = true;
    }
    // Runs for new and known costumes alike. If the text owns A and the inventory has A unowned,
    // the flag was set above and A is appended here, once.
    if (costume.owned && inventory->ownedCostumes.Find(costume.name) < 0)
      inventory->ownedCostumes.PushBack(costume.name);
  }
}

void CoInventory::SaveToString(const CoInventory* inventory, String& out) {
  // Cleared before the null test, so a null inventory gives an empty string, which ReadContent
  // refuses.
  out = String();
  if (inventory == nullptr) return;
  TextOutputDataStream stream;
  stream.BeginBlock(kBlockName);
  stream.WriteKey("Items");
  ValueKind<Array<Name>>::Write(stream, inventory->items);
  stream.WriteKey("Costumes");
  WriteCostumes(stream, inventory->costumes);
  stream.WriteKey("Owned");
  ValueKind<Array<Name>>::Write(stream, inventory->ownedCostumes);
  stream.WriteKey("Costume");
  stream.WriteName(inventory->currentCostume);
  stream.WriteKey("OutfitItem");
  stream.WriteName(inventory->outfitItem);
  stream.WriteKey("OutfitItemKind");
  stream.WriteS32(inventory->outfitItemKind);
  stream.WriteKey("CandyLimit");
  stream.WriteU32(inventory->candyLimit);
  stream.EndBlock();
  out = stream.CopyText();
}
