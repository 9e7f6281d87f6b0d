// CoBattleProjectile: the component of a battle action's projectile. The
// battle actor creates the projectile entity at the action's gameplay
// frame and launches it: it starts at a joint of the shooter, faces the
// point where the line to the target enters the target's mesh box, and
// flies there on a motion clip whose forward root motion is stretched to
// the distance; a trail effect follows it. When the clip ends the impact
// effect plays where it arrived (owned by nobody), the entity goes and the
// battle script's action trigger fires, so the hit lands on impact.
//
// A launch that cannot fly (no transform or skeleton, no motion clip, a
// clip travelling less than 1.0) marks the entity for deletion at once
// rather than leaving it in the arena's side world. Leaving the arena
// removes projectiles still in flight.
//
// Record "CoBattleProjectile" (parent Component, factory, tag 41).
// Ownership: the entity owns the component; the motion node belongs to the
// projectile's blend stack. Threads: the thread that steps the worlds.
// Failures: none reported; an early stop fires no action trigger.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "object/entity/component.h"

class AnimResource;
class BlendNode_Control;
class Effect;
class Entity;

class CoBattleProjectile : public Component, public BlendNode::CompleteListener, public BlendNode::DeleteListener {
public:
  static constexpr const char* kTypeName = "CoBattleProjectile";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoBattleProjectile();
  ~CoBattleProjectile() override;

  // Starts the flight; false when it stopped early (the entity is then
  // already marked for deletion).
  bool Launch(Entity* target, Entity* shooter);
  void OnComplete(BlendNode* node) override;
  bool OnDelete(BlendNode* node) override;
  bool IsFlying() const { return m_node != nullptr; }

  Name InitialJoint;
  RsRef<Effect> TrailEffect;
  RsRef<Effect> ImpactEffect;
  RsRef<AnimResource> MotionAnim;

private:
  BlendNode_Control* m_node = nullptr;
};

// Marks every projectile still in flight for deletion.
void RemoveBattleProjectilesInFlight();
u32 GetBattleProjectilesInFlight();
