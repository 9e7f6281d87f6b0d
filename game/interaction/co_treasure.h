// CoTreasure: a treasure chest. A closed chest opens once for the player:
// the interaction starts, the next update gives the Prize to the
// interactor's inventory (with the costume celebration when it completes
// one), records the chest's name among the running game's quest
// accomplishments, settles in Opened and ends the interaction. A chest
// whose name is already recorded (a loaded game) opens by itself on its
// first update, giving nothing.
//
// The chest's animations, effects, rumble and status-bar text are the
// treasure piece's; this component gives the prize only.
//
// Record "CoTreasure" (parent "CoInteraction", factory) with the attribute
// "Prize"; the states "CoTreasure::Closed", "CoTreasure::Opening" and
// "CoTreasure::Opened".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: an unset Prize or an interactor without inventory
// gives nothing; the chest still opens.
#pragma once

#include "core/containers/rs_ref.h"
#include "game/interaction/co_interaction.h"
#include "game/player/inventory/inventory_item_resource.h"

class CoTreasure : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoTreasure";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class Closed;
  class Opening;
  class Opened;

  CoTreasure();

  void OnAttached() override;
  void Update(f32 dt) override;
  // Only a closed chest that is not cooling down, and never by a hit.
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;

  bool IsOpened() const;

  RsRef<InventoryItemResource> Prize;

private:
  bool InState(const char* stateClass) const;

  f32 m_reuseTimer = 0.0f;
};
