// The player's state at exit, in one line: where she stands (nine
// significant digits, so that two playbacks of a walk compare exactly), her
// body's physics state, the costume she wears, her bag and its capacity,
// how many items she holds and the campaign's candy. Vessa starts with the
// small candy bag and the recipe of the pumpkin costume; the level's chests
// hold the costume's piece and pattern and the large bag.
#include <cstdio>

#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "physics/character/co_physics_character.h"

namespace {

CoInventory* InventoryOf(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoInventory>() : nullptr;
}

class InventoryTourStep : public TourStep {
public:
  const char* GetName() const override { return "inventory"; }
  void OnGameStarted(TourContext& context) override { m_player.Assign(context.app.GetLocalPlayerEntity()); }
  void OnFinishing(TourContext& context) override {
    Entity* player = m_player.Get();
    CoInventory* inventory = InventoryOf(player);
    if (inventory == nullptr) {
      std::fprintf(context.out, "Player: none with an inventory\n");
      return;
    }
    auto* outfit = player->GetComponent<CoOutfit>();
    u32 units = 0;
    const CoInventory::ItemTable& items = inventory->GetItems();
    for (u32 i = 0; i < items.Capacity(); ++i)
      if (items.IsUsed(i)) units += items.ValueAt(i).CurrentAmount;
    WispRules* rules = GetCurrentWispRules();
    const Name& costume = inventory->GetEquippedZuzirezAlias();
    CoTransform* transform = player->GetComponent<CoTransform>();
    const vec3 at = transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
    const auto* body = player->GetComponent<CoPhysicsCharacter>();
    const Name state = body != nullptr ? body->GetStateName() : Name();
    std::fprintf(context.out,
                 "Player: at (%.9g, %.9g, %.9g) in %s, costume %s (%u accessories), bag %s capacity %u, "
                 "%u items (%u units), candy %u\n",
                 double(at.x), double(at.y), double(at.z), state.IsEmpty() ? "no physics state" : state.Text(),
                 costume.IsEmpty() ? "none" : costume.Text(), outfit != nullptr ? outfit->GetAccessories().Count() : 0,
                 inventory->GetCandyBag().IsEmpty() ? "none" : inventory->GetCandyBag().Text(),
                 inventory->GetCandyBagCapacity(), items.Count(), units, rules != nullptr ? rules->CandyAmount : 0);
  }
  void OnEnded(TourContext&) override { m_player.Release(); }
private:
  EntityRef m_player;
};

}  // namespace

TourStep* MakeInventoryTourStep() { return new InventoryTourStep; }
