// CoLocomotionSimple: locomotion without animation. Each tick it turns the
// owner's physics body toward the facing request and sets the body's
// velocity straight from the move input: the horizontal direction times
// the speed the character's current physics state allows for the input's
// length as throttle.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none; without a physics component nothing moves,
// and without a CoPhysicsCharacter in some state the maximum speed is 0.
#pragma once

#include "game/player/locomotion/co_locomotion.h"

class CoPhysics;

class CoLocomotionSimple : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "CoLocomotionSimple";
  // "CoLocomotionSimple": parent CoLocomotion, a factory.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoLocomotionSimple();

  void Update(f32 dt) override;
  // The speed the current state of the owner's CoPhysicsCharacter allows
  // for the throttle; 0 without one.
  f32 GetMaxSpeed(f32 throttle) override;
};

// Turns a physics body: a character takes the rotation at its next tick,
// any other body's transform at once.
void SetPhysicsRotation(CoPhysics* physics, const quat& rotation);
