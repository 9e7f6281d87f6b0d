// libFuzzer target: the inventory's save text read from arbitrary text.
//
// The input's first byte picks the reader (even: ReadSaveText, odd:
// MergeSaveText), the rest is the text. It is applied to a fixture
// inventory holding records of every kind (a known stamp, an owned bag,
// pieces, cards, a recipe, the black cat and the robot). Nothing may crash
// or read past the text. A text the reader refuses leaves the fixture's
// save text byte for byte as it was; one it takes is written back, and
// that text must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/string.h"
#include "fuzz/fuzz_text.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "game/script_enums.h"

namespace {

void InventorySaveTextFuzzQuiet(void*, int, int, const char*) {}

InventoryItem InventorySaveTextFuzzItem(const char* alias, InventoryItemType kind, u32 count) {
  InventoryItem record;
  record.ItemType = kind;
  record.ItemAlias = Name::Intern(alias);
  record.CurrentAmount = count;
  record.MaxCandyAmount = kind == kIIT_CandyBag ? 50 : 0;
  record.IDNumber = kind == kIIT_TrickyTreatCard ? 3 : 0;
  return record;
}

void InventorySaveTextFuzzCostume(CoInventory& inventory, const char* alias, bool acquired, const char* piece) {
  Zuzirez record;
  record.ZuzirezAlias = Name::Intern(alias);
  record.Acquired = acquired;
  if (piece != nullptr) record.ZuzirezPieceAliases.PushBack(Name::Intern(piece));
  inventory.AddZuzirezRecord(record);
}

void InventorySaveTextFuzzFill(CoInventory& inventory) {
  const struct {
    const char* alias;
    InventoryItemType kind;
    u32 count;
  } items[] = {
      {"BattleItem_Sparkler", kIIT_BattleItem, 0}, {"CandyBag_Small", kIIT_CandyBag, 0},
      {"ZuzirezPiece_Head", kIIT_ZuzirezPiece, 1}, {"TrickyTreatCard_3", kIIT_TrickyTreatCard, 0},
      {"Lantern", kIIT_VividItem, 0},
  };
  for (const auto& item : items)
    inventory.AddItemRecord(Name::Intern(item.alias), false, InventorySaveTextFuzzItem(item.alias, item.kind, item.count));
  InventorySaveTextFuzzCostume(inventory, "Zuzirez_BlackCat", false, nullptr);
  InventorySaveTextFuzzCostume(inventory, "Zuzirez_Robot", true, nullptr);
  InventorySaveTextFuzzCostume(inventory, "Zuzirez_Recipe", false, "ZuzirezPiece_Head");
}

std::string InventorySaveTextFuzzWrite(const CoInventory& inventory) {
  String text;
  inventory.WriteSaveText(text);
  return std::string(text.CStr(), text.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&InventorySaveTextFuzzQuiet, nullptr);
    RegisterInventoryItemEnums();
    RegisterActivePowerEnums();
    CoInventory::GetStaticType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);

  CoInventory inventory;
  InventorySaveTextFuzzFill(inventory);
  const std::string before = InventorySaveTextFuzzWrite(inventory);
  const String input(text.c_str());
  const bool applied = (data[0] & 1) == 0 ? inventory.ReadSaveText(input) : inventory.MergeSaveText(input);
  const std::string after = InventorySaveTextFuzzWrite(inventory);
  if (!applied) {
    if (after != before) __builtin_trap();
    return 0;
  }

  // What was applied is a save text again.
  CoInventory again;
  if (!again.ReadSaveText(String(after.c_str()))) __builtin_trap();
  return 0;
}
