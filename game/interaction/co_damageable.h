// CoDamageableBase: the settings that decide which colliding units break
// an object by touching it, read by the physics contact code and by
// obstacle avoidance (an agent steers round what it would not break).
// CoDamageable is a concrete damageable without data or behaviour of its
// own.
//
// Records: "CoDamageableBase" (parent Component, abstract) with
// "ContactBreakCondition" and "MinBreakableSpeed"; "CoDamageable" (parent
// Component, factory, no attributes).
//
// InstallContactBreakTest hands IsBrokenBy to obstacle avoidance; call it
// once at start-up.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include "object/entity/component.h"
#include "object/reflection/type_identity.h"

class CoPhysics;

enum BreakableContactConditions : s32 {
  kBCC_None = 0,
  kBCC_Large = 1,
  kBCC_Vehicle = 2,
  kBCC_Agent = 3,
  kBCC_Any = 4,
  kBCC_SameSide = 5,
};
KW_TYPE_NAME(BreakableContactConditions, "BreakableContactConditions");

class CoDamageableBase : public Component {
public:
  static constexpr const char* kTypeName = "CoDamageableBase";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoDamageableBase() { Type = GetStaticType(); }

  // Whether `collider` (the colliding entity's physics component; may be
  // null) breaks `damageable` by touching it.
  static bool IsBrokenBy(CoPhysics* collider, CoDamageableBase* damageable);

  // What breaking does is the concrete damageable's; nothing here.
  virtual void Kill() {}

  BreakableContactConditions ContactBreakCondition = kBCC_None;
  f32 MinBreakableSpeed = 0.0f;
};

class CoDamageable : public Component {
public:
  static constexpr const char* kTypeName = "CoDamageable";
  static RTTIType* GetStaticType();

  CoDamageable() { Type = GetStaticType(); }
};

// Names the condition values in the enum registry (once).
void RegisterBreakableContactConditions();
void InstallContactBreakTest();
