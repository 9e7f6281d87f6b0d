// CoAbilityTarget: marks a creature or object that a costume power can
// reach: the costume alias whose power works on it and the range within
// which it can be picked. The player controller lures the nearest one of
// the worn costume (ShowTargeted while held, ClearTargeted when let go) and
// refreshes every target after a costume change (UpdateTargetable).
//
// The targeted and targetable effects are the ability-target piece's; here
// the component only keeps the two flags they would show.
//
// Record "CoAbilityTarget" (parent Component, factory) with the attributes
// "ZuzirezAlias" and "TargetableRange".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/text/name.h"
#include "object/entity/component.h"

class CoAbilityTarget : public Component {
public:
  static constexpr const char* kTypeName = "CoAbilityTarget";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoAbilityTarget() { Type = GetStaticType(); }

  // The targeted look replaces the targetable one.
  void ShowTargeted();
  // Ends the targeted look and evaluates the targetable one again for the
  // local player's costume.
  void ClearTargeted();
  // Targetable while `on`, the costume is this target's and it is not
  // targeted; an empty alias stands for the local player's worn costume.
  void UpdateTargetable(bool on, const Name& costumeAlias);

  bool IsTargeted() const { return m_targeted; }
  bool IsTargetable() const { return m_targetable; }

  Name ZuzirezAlias;
  f32 TargetableRange = 50.0f;

private:
  bool m_targeted = false;
  bool m_targetable = false;
};
