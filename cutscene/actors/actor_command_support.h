// Small pieces the actor commands share: finiteness checks and their
// warning, world transforms read fresh, the simulation reset counter, the
// absolute-positioning root, and locator lookup in the play's world.
// Threads: main thread.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"

class CoTransform;
class Entity;
class RTTIType;
class SimWorld;

// Two frames of 1/30 s: a move this short is a cut, not a motion.
inline constexpr f32 kTwoFrames = 0.06666667f;

// One warning naming the command's class: its values are not finite, so it
// does nothing.
void WarnNotFinite(const char* className);
// The world position and rotation, the cache refreshed first when stale.
void ReadWorldTransform(CoTransform& transform, vec3& position, quat& rotation);
// The entity's CoSimulation reset counter raised to at least `steps`.
void RaiseResetCounter(Entity* entity, s32 steps);
// When the entity's skeleton is absolutely positioned, its root is taken
// again from the entity's transform.
void RecaptureAbsoluteRoot(Entity* entity);
// The simulation world the current play runs in (null without one).
SimWorld* PlayWorld();
// The named entity of the world's name table (null for none).
Entity* FindInWorld(SimWorld* world, const Name& name);
const RTTIType* CoActionQueueType();
