// RagdollCapsules: the bone capsules of an entity's ragdoll, as effects
// that emit from a ragdoll's surface ask for them: one capsule per bone,
// its two end points and radius in the bone joint's model space.
//
// No ragdoll answers yet: until a ragdoll installs a source, every entity
// has none, so ragdoll emitters fall back to skeleton or sphere emission.
//
// Ownership: the installed source belongs to whoever installed it and must
// outlive its installation. Threads: the game thread. Failures: an entity
// without a ragdoll answers 0 capsules.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

struct RagdollCapsule {
  vec3 start;
  vec3 end;
  f32 radius = 0.0f;
  u32 joint = 0;
};

class RagdollCapsuleSource {
public:
  virtual ~RagdollCapsuleSource() = default;
  // Writes up to `room` capsules of the entity's ragdoll and returns how
  // many it has (0 when none).
  virtual u32 GetCapsules(s32 entity, RagdollCapsule* out, u32 room) const = 0;

  static const RagdollCapsuleSource* Get() { return s_installed; }
  static void Install(const RagdollCapsuleSource* source) { s_installed = source; }

private:
  static inline const RagdollCapsuleSource* s_installed = nullptr;
};

// The capsules of an entity's ragdoll through the installed source; 0
// while none is installed.
inline u32 GetRagdollCapsules(s32 entity, RagdollCapsule* out, u32 room) {
  const RagdollCapsuleSource* source = RagdollCapsuleSource::Get();
  return source != nullptr ? source->GetCapsules(entity, out, room) : 0;
}
