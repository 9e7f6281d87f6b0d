// CoCandyPickup: loose candy lying in the world, placed by a level or
// dropped by a broken prop. Each update it looks for the local player:
// when the player is less than 3.0 above or below it and horizontally
// (x, z) closer than CollectDistance (exactly at it is not close enough),
// the candy is collected: a rumble on the player, the "GotCandy" sound,
// CandyAmount added to the running game, the HUD's candy feedback (level
// 0), the placement recorded as destroyed for the level (so the level does
// not make it again) and the entity queued for deletion, once.
//
// Record "CoCandyPickup" (parent Component, factory) with the attributes
// "CandyAmount" and "CollectDistance".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: without running rules or a local player (slot -1)
// nothing is collected; a missing HUD or sound skips only that feedback.
#pragma once

#include "core/math/vector.h"
#include "object/entity/component.h"

class GameRules;

class CoCandyPickup : public Component {
public:
  static constexpr const char* kTypeName = "CoCandyPickup";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Candy is out of reach this far above or below the player, and more.
  static constexpr f32 kMaxHeightDifference = 3.0f;

  CoCandyPickup() { Type = GetStaticType(); }

  void Update(f32 dt) override;
  // Whether a player at `player` collects candy at `candy`.
  bool IsWithinReach(const vec3& player, const vec3& candy) const;
  // The player who may collect: the rules' entity at the local slot; null
  // without rules or without a local player (slot -1).
  static Entity* FindCollector(GameRules* rules, s32 localSlot);
  bool IsCollected() const { return m_collected; }

  u32 CandyAmount = 1;
  f32 CollectDistance = 0.5f;

private:
  void Collect(Entity* player);

  bool m_collected = false;
};
