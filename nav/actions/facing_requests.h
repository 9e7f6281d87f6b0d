// FacingRequests: the body-facing requests of an entity's locomotion as
// the turning actions make them. Locomotion lives above navigation, so the
// character code installs the implementation at start-up
// (SetFacingRequests); an entity counts as having locomotion only while
// one is installed and the entity's locomotion slot holds a component, and
// a turning action without it sets the heading at once.
//
// Ownership: the installer keeps the object alive while it is installed.
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

class Component;
class Entity;

class FacingRequests {
public:
  virtual ~FacingRequests() = default;
  // A facing request of the given priority along the direction: fills the
  // locomotion's slot (allocating one when slot is -1, storing its index).
  virtual void PushDirectionRequest(Component* locomotion, s32& slot, const vec3& direction, s32 priority) = 0;
  // Frees the slot (when it is one) and sets it to -1.
  virtual void ReleaseDirectionRequest(Component* locomotion, s32& slot) = 0;
};

// Null removes the implementation.
void SetFacingRequests(FacingRequests* requests);
FacingRequests* GetFacingRequests();
// The entity's locomotion when facing requests can reach it, else null.
Component* FacingLocomotionOf(Entity* entity);
