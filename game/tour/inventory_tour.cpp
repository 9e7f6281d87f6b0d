// The inventory: Vessa starts with the small candy bag and the recipe of
// the pumpkin costume. At game start the round gives her what treasure
// chests would: the costume's piece and pattern, which build the costume
// and put it on (the swap sound starts), the large bag, which replaces the
// small one, and an amount of candy, which goes to the campaign's
// counters. At exit it prints the costume she wears, her bag and its
// capacity, how many items she holds and her candy.
#include <cstdio>

#include "audio/sound_service.h"
#include "core/log/log.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

namespace {

const char* const kChestItems[] = {"InventoryItems/ZuzirezPiece_PumpkinHead", "InventoryItems/ZuzirezPattern_Pumpkin",
                                   "InventoryItems/CandyBag_Large", "InventoryItems/Candy_SmallAmount"};

CoInventory* InventoryOf(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoInventory>() : nullptr;
}

class InventoryTourStep : public TourStep {
public:
  const char* GetName() const override { return "inventory"; }
  void OnGameStarted(TourContext& context) override {
    Entity* player = context.app.GetLocalPlayerEntity();
    CoInventory* inventory = InventoryOf(player);
    if (inventory == nullptr) return;
    m_player.Assign(player);
    static const Name swap = Name::Intern("SFX/Interactions/ZuzirezSwap");
    const u32 before = GetLiveSoundCount(swap);
    for (const char* item : kChestItems) inventory->AddItem(ResolveInventoryItemName(item), true);
    m_swapSounds = GetLiveSoundCount(swap) - before;
    Log::Print(kLOGCHAN_2, kLOG_Info, "audio: %s started %u time(s) by the costume change", swap.Text(),
               m_swapSounds);
  }
  void OnFinishing(TourContext& context) override {
    Entity* player = m_player.Get();
    CoInventory* inventory = InventoryOf(player);
    if (inventory == nullptr) {
      std::fprintf(context.out, "Inventory: the player has none\n");
      return;
    }
    auto* outfit = player->GetComponent<CoOutfit>();
    u32 units = 0;
    const CoInventory::ItemTable& items = inventory->GetItems();
    for (u32 i = 0; i < items.Capacity(); ++i)
      if (items.IsUsed(i)) units += items.ValueAt(i).CurrentAmount;
    WispRules* rules = GetCurrentWispRules();
    const Name& costume = inventory->GetEquippedZuzirezAlias();
    std::fprintf(context.out,
                 "Inventory: costume %s (%u accessories), bag %s capacity %u, %u items (%u units), candy %u; "
                 "swap sound %u\n",
                 costume.IsEmpty() ? "none" : costume.Text(), outfit != nullptr ? outfit->GetAccessories().Count() : 0,
                 inventory->GetCandyBag().IsEmpty() ? "none" : inventory->GetCandyBag().Text(),
                 inventory->GetCandyBagCapacity(), items.Count(), units, rules != nullptr ? rules->CandyAmount : 0,
                 m_swapSounds);
  }
  void OnEnded(TourContext&) override { m_player.Release(); }

private:
  EntityRef m_player;
  u32 m_swapSounds = 0;
};

}  // namespace

TourStep* MakeInventoryTourStep() { return new InventoryTourStep; }
