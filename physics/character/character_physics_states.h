// The seven physics states of a walking character (CoPhysicsCharacter):
// each decides the velocity the character moves with, how fast locomotion
// may drive it, whether it is moved at all, and when it passes to another
// state. Entering any of them restarts the character's state timer and
// sends one PhysicsStateChanged to the entity.
//
//   PhysOnGround    walking; leaves for PhysInAir without walkable ground
//   PhysSliding     on ground too steep to stand on
//   PhysKnockedDown lying; falls when airborne, otherwise left by others
//   PhysInAir       a short hop; becomes PhysFalling when nothing is below
//   PhysFalling     a real fall, landing after settling on ground
//   PhysStatic      held by an attachment: no velocity, no move
//   PhysRootOnly    driven by root motion and its parent's velocity
//
// Ownership: the character's state machine owns its states. Threads: the
// thread that steps the worlds. Failures: none.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/simulation/state_machine.h"

class CoPhysicsCharacter;

class PhysBaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "PhysBaseState";
  // Abstract: no factory, tag 40.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  void Enter() override;
  void Update(f32 dt) override;

  virtual f32 GetMaxSpeed(f32 scale) const = 0;
  virtual vec3 GetStateVelocity(f32 dt) = 0;
  virtual bool FollowsBodyWhenParented() const { return false; }
  virtual bool AllowsSimulation() const { return true; }

  CoPhysicsCharacter* Character() const;
  // Sliding and falling: the largest downward speed since entry.
  f32 trackedValue = 0.0f;

protected:
  // The state's own rule, after the moving test.
  virtual void Decide(f32 dt) = 0;
  void Switch(const char* className);
};

#define KW_PHYS_STATE(Class)                                 \
  static constexpr const char* kTypeName = #Class;           \
  static RTTIType* GetStaticType();                          \
  static Array<Attribute*>* GetAttributes();                 \
  Class() { Type = GetStaticType(); }

class PhysOnGround : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysOnGround)
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;

protected:
  void Decide(f32 dt) override;
};

class PhysSliding : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysSliding)
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;

protected:
  void Decide(f32 dt) override;
};

class PhysKnockedDown : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysKnockedDown)
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;

protected:
  void Decide(f32 dt) override;
};

class PhysInAir : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysInAir)
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;

protected:
  void Decide(f32 dt) override;
};

class PhysFalling : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysFalling)
  void Enter() override;
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;
  u32 settleCounter = 0;

protected:
  void Decide(f32 dt) override;
};

class PhysStatic : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysStatic)
  void Enter() override;
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;
  bool AllowsSimulation() const override { return false; }

protected:
  void Decide(f32 dt) override;
};

class PhysRootOnly : public PhysBaseState {
public:
  KW_PHYS_STATE(PhysRootOnly)
  f32 GetMaxSpeed(f32 scale) const override;
  vec3 GetStateVelocity(f32 dt) override;
  bool FollowsBodyWhenParented() const override { return true; }

protected:
  void Decide(f32 dt) override;
};

#undef KW_PHYS_STATE

// The type records of the seven states, registered by name.
void RegisterCharacterPhysicsStates();
// The names, in registration order.
extern const char* const kCharacterPhysicsStateNames[7];
