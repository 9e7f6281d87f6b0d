// The inventory's save text (see co_inventory.h): one block holding the
// item table, the costume table, the equipped battle items and the costume
// and battle item orders, each table in its slot order, each record as its
// class's attribute block.
#include <utility>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/player/inventory/co_inventory.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/value_kind.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

using NamePairTable = HashTable<Name, Name>;

// Per record: the alias, "=", the record's class name and attribute block
// (every attribute of mask 4 in the list's name order).
void WriteItemTable(OutputDataStream& stream, const CoInventory::ItemTable& table) {
  ValueKind<CoInventory::ItemTable>::Write(stream, table);
}
void WriteZuzirezTable(OutputDataStream& stream, const CoInventory::ZuzirezTable& table) {
  ValueKind<CoInventory::ZuzirezTable>::Write(stream, table);
}
void WriteNamePairTable(OutputDataStream& stream, const NamePairTable& table) {
  ValueKind<NamePairTable>::Write(stream, table);
}

// Each record starts from its class's defaults; a later record of the same
// alias replaces an earlier one.
void ReadItemTable(InputDataStream& stream, CoInventory::ItemTable& table) {
  ValueKind<CoInventory::ItemTable>::Read(stream, table);
}
void ReadZuzirezTable(InputDataStream& stream, CoInventory::ZuzirezTable& table) {
  ValueKind<CoInventory::ZuzirezTable>::Read(stream, table);
}
void ReadNamePairTable(InputDataStream& stream, NamePairTable& table) { ValueKind<NamePairTable>::Read(stream, table); }

// The outer block's "{". The save text's block has no class name: a named
// block is another form (the inventory's earlier "Inventory{...}" text),
// which restores nothing.
void OpenSaveTextBlock(InputDataStream& stream) {
  const bool hadErrors = stream.HasErrors();
  const Name name = stream.BeginBlock();
  if (!name.IsEmpty() && !hadErrors) stream.ReportErrorText(String("inventory text is a named block"));
}

// Everything a save text holds, read apart from the inventory so that a
// text the reader finds errors in leaves the inventory as it was.
struct SaveTextContent {
  CoInventory::ItemTable items{kMEMTAG_Gameplay};
  CoInventory::ZuzirezTable zuzirezs{kMEMTAG_Gameplay};
  NamePairTable equippedBattleItems{kMEMTAG_Gameplay};
  Array<Name> zuzirezOrder{kMEMTAG_Gameplay};
  Array<Name> battleItemOrder{kMEMTAG_Gameplay};
};

// Saves made before every costume with a power named it: such a record
// has the power flag and no power, which the controller cannot start; the
// french fries costume always has the lure.
void CorrectActivePowers(CoInventory::ZuzirezTable& zuzirezs) {
  static const Name frenchFries = Name::Intern("Zuzirez_FrenchFries");
  for (auto& slot : zuzirezs) {
    Zuzirez& record = slot.value;
    if (record.bHasActivePower && record.ActivePower == kAPT_Num) record.ActivePower = kAPT_Lure;
    if (slot.key == frenchFries) {
      record.bHasActivePower = true;
      record.ActivePower = kAPT_Lure;
    }
  }
}

}  // namespace

void CoInventory::WriteSaveText(String& out) const {
  TextOutputDataStream stream;
  stream.BeginBlock(nullptr);
  WriteItemTable(stream, m_items);
  WriteZuzirezTable(stream, m_zuzirezs);
  WriteNamePairTable(stream, m_equippedBattleItems);
  ValueKind<Array<Name>>::Write(stream, m_zuzirezOrder);
  ValueKind<Array<Name>>::Write(stream, m_battleItemOrder);
  stream.EndBlock();
  out = stream.CopyText();
}

bool CoInventory::ReadSaveText(const String& text) {
  // An empty text holds no inventory: reading it would only empty this one.
  if (text.Length() == 0) return false;
  SaveTextContent content;
  {
    TextInputDataStream stream(text.CStr(), text.Length());
    OpenSaveTextBlock(stream);
    ReadItemTable(stream, content.items);
    ReadZuzirezTable(stream, content.zuzirezs);
    ReadNamePairTable(stream, content.equippedBattleItems);
    ValueKind<Array<Name>>::Read(stream, content.zuzirezOrder);
    ValueKind<Array<Name>>::Read(stream, content.battleItemOrder);
    stream.EndBlock();
    if (stream.HasErrors()) return false;
  }
  CorrectActivePowers(content.zuzirezs);
  // The worn costume's alias and the pail stance copy stay: the rules
  // dress the party from their own list.
  m_items = content.items;
  m_zuzirezs = content.zuzirezs;
  m_equippedBattleItems = content.equippedBattleItems;
  m_zuzirezOrder = std::move(content.zuzirezOrder);
  m_battleItemOrder = std::move(content.battleItemOrder);
  m_candyBag = Name();
  m_candyBagCapacity = 0;
  UpdateCandyBag();
  return true;
}

bool CoInventory::MergeSaveText(const String& text) {
  static const Name blackCat = Name::Intern("Zuzirez_BlackCat");
  static const Name robot = Name::Intern("Zuzirez_Robot");
  if (text.Length() == 0) return false;
  SaveTextContent other;
  {
    TextInputDataStream stream(text.CStr(), text.Length());
    OpenSaveTextBlock(stream);
    ReadItemTable(stream, other.items);
    ReadZuzirezTable(stream, other.zuzirezs);
    // A table the text ends in closes without an error of the reader's; a
    // whole save text goes on after its costume table.
    if (stream.HasErrors() || stream.AtEnd()) return false;
  }

  for (auto& slot : other.items) {
    const Name& alias = slot.key;
    const InventoryItem& theirs = slot.value;
    const InventoryItem* mine = m_items.Find(alias);
    if (mine != nullptr && !(mine->CurrentAmount == 0 && theirs.CurrentAmount != 0)) continue;
    if (theirs.ItemType == kIIT_BattleItem)
      AddBattleItem(alias);  // counts only a stamp this inventory lists
    else
      AddItemRecord(alias, false, theirs);
    if (InventoryItem* record = m_items.Find(alias)) {
      record->ItemNew = theirs.ItemNew;
      record->CurrentAmount = theirs.CurrentAmount;
      record->SellerCount = theirs.SellerCount;
    }
  }

  for (auto& slot : other.zuzirezs) {
    if (slot.key.IsEmpty() || slot.key == blackCat) continue;
    Zuzirez* mine = m_zuzirezs.Find(slot.key);
    if (mine != nullptr && !mine->Acquired && IsZuzirezConstructable(slot.key)) mine->Acquired = slot.value.Acquired;
  }

  if (Zuzirez* cat = m_zuzirezs.Find(blackCat)) {
    bool allCards = true;
    for (auto& slot : m_items) {
      const InventoryItem& card = slot.value;
      if (card.ItemType == kIIT_TrickyTreatCard && card.CurrentAmount == 0 && !card.IsDLC) allCards = false;
    }
    cat->Acquired = allCards;
    cat->Disabled = !allCards;
    const Zuzirez* robotRecord = m_zuzirezs.Find(robot);
    if (robotRecord != nullptr && robotRecord->Disabled) cat->Disabled = true;
  }

  UpdateCandyBag();
  return true;
}
