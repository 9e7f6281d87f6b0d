// The inventory's text form (see co_inventory.h): one "Inventory" block
// written and read over the item and costume tables.
#include <cstring>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/player/inventory/co_inventory.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/value_kind.h"
#include "object/values/reference_value_kinds.h"

namespace {

constexpr const char* kBlockName = "Inventory";

struct TextCostume {
  Name alias;
  bool acquired = false;
  bool disabled = false;
  RsRef<Outfit> outfit;
};

}  // namespace

template <>
struct IsRelocatable<TextCostume> : std::true_type {};

namespace {

// Everything the text carries, read apart from any inventory so that a
// text that does not read leaves the inventory as it was.
struct InventoryContent {
  Array<Name> items{kMEMTAG_Gameplay};
  Array<Name> known{kMEMTAG_Gameplay};
  Array<TextCostume> costumes{kMEMTAG_Gameplay};
  Array<Name> owned{kMEMTAG_Gameplay};
  Name equipped;
  Name bag;
  s32 bagKind = 0;
  u32 capacity = 0;
};

void ReadCostumes(InputDataStream& stream, Array<TextCostume>& costumes) {
  costumes.SetCount(0);
  if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
  while (!container_kind_detail::Closes(stream, kTOKEN_ListClose)) {
    const size_t before = stream.GetPosition();
    TextCostume costume;
    stream.ExpectToken(kTOKEN_TupleOpen);
    stream.ReadName(costume.alias);
    stream.ReadBool(costume.acquired);
    stream.ReadBool(costume.disabled);
    ValueKind<RsRef<Outfit>>::Read(stream, costume.outfit);
    stream.ExpectToken(kTOKEN_TupleClose);
    costumes.PushBack(costume);
    if (stream.GetPosition() == before) break;
  }
}

// False when the text is no inventory block or the reader counted an
// error anywhere in it.
bool ReadContent(const String& text, InventoryContent& out) {
  if (text.Length() == 0) return false;
  TextInputDataStream stream(text.CStr(), text.Length());
  if (stream.AtEnd()) return false;
  if (stream.BeginBlock() != Name::Intern(kBlockName)) return false;
  String key;
  while (!stream.AtEnd() && !stream.IsBlockEnd() && !stream.HasErrors()) {
    const size_t before = stream.GetPosition();
    if (!stream.ReadStringKey(key)) break;
    const char* k = key.CStr();
    if (std::strcmp(k, "Items") == 0)
      ValueKind<Array<Name>>::Read(stream, out.items);
    else if (std::strcmp(k, "Known") == 0)
      ValueKind<Array<Name>>::Read(stream, out.known);
    else if (std::strcmp(k, "Costumes") == 0)
      ReadCostumes(stream, out.costumes);
    else if (std::strcmp(k, "Owned") == 0)
      ValueKind<Array<Name>>::Read(stream, out.owned);
    else if (std::strcmp(k, "Costume") == 0)
      stream.ReadName(out.equipped);
    else if (std::strcmp(k, "OutfitItem") == 0)
      stream.ReadName(out.bag);
    else if (std::strcmp(k, "OutfitItemKind") == 0)
      stream.ReadS32(out.bagKind);
    else if (std::strcmp(k, "CandyLimit") == 0)
      stream.ReadU32(out.capacity);
    else
      stream.SkipValue();
    if (stream.GetPosition() == before) break;
  }
  if (stream.HasErrors()) return false;
  if (!stream.EndBlock()) return false;
  // One block and nothing after it: trailing text means the string is not
  // what SaveToString wrote.
  return !stream.HasErrors() && stream.AtEnd();
}

// The item resource of an alias, in the main campaign's folder first.
const InventoryItemResource* ItemResourceOf(const Name& alias) {
  for (const char* folder : {"InventoryItems/", "InventoryItems/DLC/"}) {
    String name(folder);
    name.AppendText(alias.Text());
    RsRef<InventoryItemResource> handle = ResolveInventoryItemName(name.CStr());
    if (const InventoryItemResource* item = handle.IsValid() ? GetInventoryItem(handle) : nullptr) return item;
  }
  return nullptr;
}

}  // namespace

// Rebuilds records from their aliases; CoInventory's friend.
struct InventoryText {
  // The record of an alias as its resource gives it (count 0), or a bare
  // record of no kind when no resource has the alias.
  static InventoryItem ItemOf(const Name& alias) {
    if (const InventoryItemResource* item = ItemResourceOf(alias))
      if (item->ItemType != kIIT_Zuzirez && item->ItemType != kIIT_Candy) {
        InventoryItem record = InventoryItem::FromResource(*item);
        record.ItemAlias = alias;
        return record;
      }
    InventoryItem record;
    record.ItemAlias = alias;
    return record;
  }

  static InventoryItem* Insert(CoInventory& inventory, const Name& alias) {
    if (InventoryItem* existing = inventory.m_items.Find(alias)) return existing;
    if (alias.IsEmpty()) return nullptr;
    InventoryItem* record = inventory.m_items.FindOrInsert(alias, ItemOf(alias));
    if (record != nullptr && record->ItemType == kIIT_BattleItem) inventory.m_battleItemOrder.PushBack(alias);
    return record;
  }

  static Zuzirez CostumeOf(const TextCostume& costume, const Array<Name>& owned) {
    Zuzirez record;
    const InventoryItemResource* item = ItemResourceOf(costume.alias);
    if (item != nullptr && item->ItemType == kIIT_Zuzirez) record = Zuzirez::FromResource(*item);
    record.ZuzirezAlias = costume.alias;
    if (costume.outfit.IsValid()) record.Outfit = costume.outfit;
    record.Acquired = costume.acquired || owned.Find(costume.alias) >= 0;
    record.Disabled = costume.disabled;
    return record;
  }

  static void Load(CoInventory& inventory, const InventoryContent& content) {
    inventory.m_items.Clear();
    inventory.m_zuzirezs.Clear();
    inventory.m_zuzirezOrder.Free();
    inventory.m_battleItemOrder.Free();
    inventory.m_equippedBattleItems.Clear();
    inventory.m_candyBag = Name();
    inventory.m_candyBagCapacity = 0;
    for (const Name& alias : content.known) Insert(inventory, alias);
    for (const Name& alias : content.items) {
      InventoryItem* record = Insert(inventory, alias);
      if (record != nullptr) record->CurrentAmount = SaturatingIncrement(record->CurrentAmount);
    }
    for (const TextCostume& costume : content.costumes) {
      if (costume.alias.IsEmpty() || inventory.m_zuzirezs.Find(costume.alias) != nullptr) continue;
      if (inventory.m_zuzirezs.Set(costume.alias, CostumeOf(costume, content.owned)))
        inventory.m_zuzirezOrder.PushBack(costume.alias);
    }
    inventory.UpdateCandyBag();
    inventory.UnlockBattleItemsForLevel();
  }

  static void Merge(CoInventory& inventory, const InventoryContent& content) {
    // Per alias the text's count, for the items this inventory lacks or
    // holds none of.
    HashTable<Name, u32> counts(kMEMTAG_Gameplay);
    for (const Name& alias : content.known) counts.FindOrInsert(alias, 0);
    for (const Name& alias : content.items) {
      u32* count = counts.FindOrInsert(alias, 0);
      if (count != nullptr) *count = SaturatingIncrement(*count);
    }
    for (auto& slot : counts) {
      const InventoryItem* mine = inventory.m_items.Find(slot.key);
      if (mine != nullptr && (mine->CurrentAmount != 0 || slot.value == 0)) continue;
      if (InventoryItem* record = Insert(inventory, slot.key)) record->CurrentAmount = slot.value;
    }
    for (const TextCostume& costume : content.costumes) {
      if (costume.alias.IsEmpty()) continue;
      const Zuzirez merged = CostumeOf(costume, content.owned);
      if (Zuzirez* mine = inventory.m_zuzirezs.Find(costume.alias)) {
        if (merged.Acquired) mine->Acquired = true;
      } else if (inventory.m_zuzirezs.Set(costume.alias, merged)) {
        inventory.m_zuzirezOrder.PushBack(costume.alias);
      }
    }
    inventory.ConstructZuzirezsFromPieces(false);
    inventory.UpdateCandyBag();
  }

  static void Save(const CoInventory& inventory, String& out) {
    TextOutputDataStream stream;
    stream.BeginBlock(kBlockName);
    Array<Name> items(kMEMTAG_Gameplay);
    Array<Name> known(kMEMTAG_Gameplay);
    const CoInventory::ItemTable& table = inventory.m_items;
    for (u32 i = 0; i < table.Capacity(); ++i) {
      if (!table.IsUsed(i)) continue;
      const u32 count = table.ValueAt(i).CurrentAmount;
      if (count == 0) known.PushBack(table.KeyAt(i));
      for (u32 n = 0; n < count; ++n) items.PushBack(table.KeyAt(i));
    }
    stream.WriteKey("Items");
    ValueKind<Array<Name>>::Write(stream, items);
    stream.WriteKey("Known");
    ValueKind<Array<Name>>::Write(stream, known);
    Array<Name> owned(kMEMTAG_Gameplay);
    stream.WriteKey("Costumes");
    stream.WriteToken(kTOKEN_ListOpen);
    for (const Name& alias : inventory.m_zuzirezOrder) {
      const Zuzirez* record = inventory.m_zuzirezs.Find(alias);
      if (record == nullptr) continue;
      if (record->Acquired) owned.PushBack(alias);
      stream.WriteToken(kTOKEN_TupleOpen);
      stream.WriteName(alias);
      stream.WriteBool(record->Acquired);
      stream.WriteBool(record->Disabled);
      ValueKind<RsRef<Outfit>>::Write(stream, record->Outfit);
      stream.WriteToken(kTOKEN_TupleClose);
    }
    stream.WriteToken(kTOKEN_ListClose);
    stream.WriteKey("Owned");
    ValueKind<Array<Name>>::Write(stream, owned);
    stream.WriteKey("Costume");
    stream.WriteName(inventory.m_equippedZuzirez);
    stream.WriteKey("OutfitItem");
    stream.WriteName(inventory.m_candyBag);
    stream.WriteKey("OutfitItemKind");
    stream.WriteS32(kIIT_CandyBag);
    stream.WriteKey("CandyLimit");
    stream.WriteU32(inventory.m_candyBagCapacity);
    stream.EndBlock();
    out = stream.CopyText();
  }
};

void CoInventory::LoadFromString(CoInventory* inventory, const String& text) {
  if (inventory == nullptr) return;
  InventoryContent content;
  if (ReadContent(text, content)) InventoryText::Load(*inventory, content);
}

void CoInventory::MergeFromString(const String& text, CoInventory* inventory) {
  if (inventory == nullptr) return;
  InventoryContent content;
  if (ReadContent(text, content)) InventoryText::Merge(*inventory, content);
}

void CoInventory::SaveToString(const CoInventory* inventory, String& out) {
  out = String();
  if (inventory != nullptr) InventoryText::Save(*inventory, out);
}
