// CoDestructable: a prop the player breaks with a pail bash. Only a hit
// starts it (the interact button never does): the player swings at once;
// DestructionAnimStart seconds later the prop plays the destruction
// animation keyed by the hitter's candy bag, with a rumble, its effect and
// its sound; ProtoDropStart seconds in (or at the end of the destruction
// animation, whichever comes first) it drops one of DroppingProtoNames,
// drawn from its world's generator (dropped candy is collected from 20
// units away). The player is released as soon as the swing has played;
// after the destruction animation and a wait for the player's controller
// the hit ends with a DestructionDoneMessage to the prop's entity. With
// bDisableOnDestroy the prop then goes for good: its placement is
// recorded as destroyed for the level, and it fades out (bFadeOnDestroy)
// or is removed at once; otherwise it is back in Idle and can be hit
// again. At most one prototype drops in a prop's life, and no icon is
// offered after it dropped.
//
// A hit is refused: not from a hit, by the base checks, while a hit runs,
// once the prop is queued for deletion or destroyed, within 0.5 s of the
// previous hit, and from 120 degrees or more off the hitter's +Z axis.
// InteractionDistance is 1.6 whatever the data says.
//
// Records: "CoDestructable" (parent "CoInteraction", factory) with the
// attributes "DestructionAnims", "DestructionAnimStart", "ProtoDropStart",
// "DestructionEffect", "DestroySound", "DroppingProtoNames",
// "bDisableOnDestroy", "bFadeOnDestroy"; the states "CoDestructable::Idle"
// and "CoDestructable::React" (derived from "CoDestructable::BaseState");
// "DestructionDoneMessage".
//
// Ownership: the entity owns the component; the hitter is held as the
// interaction's counted reference. Threads: the thread that steps the
// worlds. Failures: a missing candy bag, table entry or animation skips
// the destruction animation; a name that names no prototype drops
// nothing; a hitter that goes during a hit ends the hit (the message is
// still sent, the prop stays).
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"
#include "object/entity/message.h"
#include "object/values/sound_cue.h"

class AnimResource;
class Effect;

class DestructionDoneMessage : public Message {
public:
  static constexpr const char* kTypeName = "DestructionDoneMessage";
  static RTTIType* GetStaticType();
  DestructionDoneMessage() { Type = GetStaticType(); }
};

class CoDestructable : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoDestructable";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class React;

  // Seconds a new hit waits after the start of the previous one.
  static constexpr f32 kRehitDelay = 0.5f;
  // The distance a hit reaches the prop from, whatever the data says.
  static constexpr f32 kHitDistance = 1.6f;
  // Collect distance of candy the prop drops.
  static constexpr f32 kDroppedCandyCollectDistance = 20.0f;

  CoDestructable();
  ~CoDestructable() override;

  // Registers Idle and React, forces the hit distance, switches to Idle.
  void OnAttached() override;
  // Counts the re-hit timer down.
  void Update(f32 dt) override;
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  // CanInteract, and nothing dropped yet.
  bool ShouldShowIcon(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;
  // Sends DestructionDoneMessage to the prop's entity; back to Idle.
  void OnStopInteracting(s32 reason) override;

  // Drops one prototype of DroppingProtoNames at the prop (sets the
  // dropped flag even when the name names no prototype); null when
  // nothing was made.
  Entity* DropPrototype();
  // Ends the hitter's controller interaction early (once the swing has
  // played), so that StopInteracting does not end it again.
  void ReleasePlayer();

  // The current state's class name, or null.
  const char* GetStateName() const;
  bool IsReacting() const;
  bool HasDropped() const { return m_dropped; }
  bool IsDestroyed() const { return m_destroyed; }
  f32 GetRehitTimer() const { return m_rehitTimer; }

  HashTable<Name, RsRef<AnimResource>> DestructionAnims;
  RsRef<Effect> DestructionEffect;
  bool bDisableOnDestroy = true;
  bool bFadeOnDestroy = true;
  SoundCue DestroySound;
  Array<Name> DroppingProtoNames;
  f32 DestructionAnimStart = 0.2f;
  f32 ProtoDropStart = 0.5f;

private:
  friend class React;
  void SwitchTo(const char* stateClass);
  // The end of a hit: destroyed for good, or back to Idle.
  void FinishHit();
  // The hit ends without its hitter (which has gone).
  void AbandonHit();

  bool m_dropped = false;
  bool m_destroyed = false;
  f32 m_rehitTimer = 0.0f;
  f32 m_rehitDelay = kRehitDelay;
};
