// CoAbilityTarget: marks an object that a costume's ability can aim at.
// While the player wears the matching costume (ZuzirezAlias; empty: any)
// the object shows its targetable effect; while the ability holds it
// (ShowTargeted until EndTargeted) it shows its targeted effect instead.
// HideMessage (a cutaway faded it out) releases the targetable effect;
// UnhideMessage brings it back when the costume still matches. A costume
// change that does not match leaves a running targetable effect alone.
//
// The player's lure picks, among the targets of the worn costume, the
// nearest one closer than both TargetableRange and 50 units.
//
// Record "CoAbilityTarget" (parent Component, factory) with
// "TargetableEffect", "TargetedEffect", "ZuzirezAlias" and
// "TargetableRange".
//
// Ownership: the entity owns the component; the effects belong to the
// effect manager, the component keeps weak handles and stops both on
// destruction. Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "object/entity/component.h"

class Effect;

class CoAbilityTarget : public Component {
public:
  static constexpr const char* kTypeName = "CoAbilityTarget";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoAbilityTarget() { Type = GetStaticType(); }
  ~CoAbilityTarget() override;
  CoAbilityTarget(const CoAbilityTarget&) = delete;
  CoAbilityTarget& operator=(const CoAbilityTarget&) = delete;

  void HandleMessage(Message* message) override;

  // The lure selected the object: the targeted effect starts and the
  // targetable one stops at once.
  void ShowTargeted();
  // The lure let go: the targeted effect is released and the targetable
  // one evaluated again for the worn costume.
  void EndTargeted();
  // Not visible: the targetable effect is released. Visible and not
  // hidden: it starts when the costume (empty: player 0's worn one)
  // matches and it does not run yet.
  void UpdateTargetable(bool visible, const Name& costume);

  bool IsTargeted() const { return m_targetedNow; }
  bool IsHidden() const { return m_hidden; }
  bool IsTargetableEffectRunning() const;
  bool IsTargetedEffectRunning() const;

  RsRef<Effect> TargetableEffect;
  RsRef<Effect> TargetedEffect;
  Name ZuzirezAlias;
  f32 TargetableRange = 10.0f;

private:
  PoolHandle m_targetable;
  PoolHandle m_targeted;
  bool m_hidden = false;
  bool m_targetedNow = false;
};
