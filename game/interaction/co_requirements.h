// CoRequirements: lets a placed entity exist in the game world only while
// the campaign's progress allows it. Every name of PreRequisites must be
// reached, none of PostRequisites may be, and while the local player uses
// the power of the DisableOnZuzirezPower costume the entity is away. A
// name is reached when the rules list it as a completed mission or as a
// quest accomplishment.
//
// The owner is never deleted for a failing condition: it is stripped down
// to this component (its world position, rotation and scale kept), and
// when the condition holds again it is rebuilt from its prototype at the
// kept place; the rebuilt owner carries a fresh CoRequirements holding the
// same prototype. Only an owner whose prototype cannot be found is queued
// for deletion instead.
//
// The campaign rules call Evaluate on every requirement of the game world
// once per rules update, in the world's list order; nothing else does.
//
// Record "CoRequirements" (parent Component, factory) with "PreRequisites",
// "PostRequisites" and "DisableOnZuzirezPower".
//
// Ownership: the entity owns the component; the component holds a counted
// reference on the prototype that made it. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/component.h"

class RTTIPrototype;

class CoRequirements : public Component {
public:
  static constexpr const char* kTypeName = "CoRequirements";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Takes the prototype being applied, when one is.
  CoRequirements();
  ~CoRequirements() override;
  CoRequirements(const CoRequirements&) = delete;
  CoRequirements& operator=(const CoRequirements&) = delete;

  RTTIType* GetType() const override;

  void Evaluate();
  // Evaluate on each requirement of the list (CoRequirements components,
  // in order), with the rules and the local player's costume power looked
  // up once for the whole list.
  static void EvaluateAll(const Array<Component*>& requirements);

  bool IsPresent() const { return m_present; }
  RTTIPrototype* GetPrototype() const { return m_prototype; }
  const vec3& GetSavedPosition() const { return m_savedPosition; }
  const quat& GetSavedRotation() const { return m_savedRotation; }
  f32 GetSavedScale() const { return m_savedScale; }

  Array<Name> PreRequisites{kMEMTAG_Entity};
  Array<Name> PostRequisites{kMEMTAG_Entity};
  Name DisableOnZuzirezPower;

private:
  struct Round;
  static Round CurrentRound();
  void Evaluate(const Round& round);
  bool IsWanted(const Round& round) const;
  void Rebuild();
  void Strip();
  void HoldPrototype(RTTIPrototype* prototype);

  vec3 m_savedPosition{0.0f, 0.0f, 0.0f};
  quat m_savedRotation = quat::Identity();
  f32 m_savedScale = 1.0f;
  RTTIPrototype* m_prototype = nullptr;
  bool m_present = true;
};
