// CoTreasure: a treasure chest. A closed chest opens once for the player:
// it plays OpeningAnim (with a short rumble of the player's pad) and the
// prize's TreasureEffect, or else OpeningEffect; 2 s in, the prize's
// StatusBarLineCode text shows in the player's dialog bar for 3 s; once
// the opening has played out the player plays PlayerGotItemAnim with
// PlayerGotItemEffect, and after that (or at once without that animation)
// the Prize goes to the player's inventory, the chest's name is recorded
// among the running game's quest accomplishments, the chest settles in
// Opened and the interaction stops. The next update tells the chest's
// entity TreasureDoneMessage.
//
// A chest whose name is recorded already (a loaded game) goes from Closed
// to Opened by itself on its update: its CoEffect is removed and
// OpenedAnim loops; nothing is given or shown and no message is sent.
// Requests by a hit, within 1 s of a start or outside Closed are refused.
// An interactor that goes during the opening, or a StopInteracting from
// outside before the prize went out, ends it: the chest closes again,
// gives nothing, sends no message and can be opened again.
//
// Record "CoTreasure" (parent "CoInteraction", factory) with "Prize",
// "OpenedAnim", "ClosedAnim", "OpeningAnim", "OpeningEffect",
// "PlayerGotItemAnim" and "PlayerGotItemEffect"; the states
// "CoTreasure::BaseState", "CoTreasure::Opened", "CoTreasure::Closed" and
// "CoTreasure::Opening"; "TreasureDoneMessage".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported; an unset handle skips its step.
#pragma once

#include "core/containers/rs_ref.h"
#include "game/interaction/co_interaction.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "object/entity/message.h"

class AnimResource;
class Effect;

class TreasureDoneMessage : public Message {
public:
  static constexpr const char* kTypeName = "TreasureDoneMessage";
  static RTTIType* GetStaticType();
  TreasureDoneMessage() { Type = GetStaticType(); }
};

class CoTreasure : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoTreasure";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Closed;
  class Opening;
  class Opened;

  // Seconds a chest refuses a new request after one started.
  static constexpr f32 kReuseDelay = 1.0f;
  // When the prize's text shows after the start, and for how long.
  static constexpr f32 kTextDelay = 2.0f;
  static constexpr f32 kTextSeconds = 3.0f;

  CoTreasure();

  void OnAttached() override;
  void Update(f32 dt) override;
  // Only a closed chest that is not cooling down, and never by a hit.
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;
  void OnStopInteracting(s32 reason) override;

  bool IsOpened() const;
  // The current state's class name, or the empty name.
  Name GetStateName() const;
  f32 GetReuseTimer() const { return m_reuseTimer; }

  RsRef<InventoryItemResource> Prize;
  RsRef<AnimResource> OpenedAnim;
  RsRef<AnimResource> ClosedAnim;
  RsRef<AnimResource> OpeningAnim;
  RsRef<AnimResource> PlayerGotItemAnim;
  RsRef<Effect> OpeningEffect;
  RsRef<Effect> PlayerGotItemEffect;

private:
  bool InState(const char* stateClass) const;
  void SwitchTo(const char* stateClass);

  f32 m_reuseTimer = 0.0f;
  f32 m_reuseDelay = kReuseDelay;
  bool m_donePending = false;
};

// Registers the chest's records (once).
void RegisterTreasureTypes();
