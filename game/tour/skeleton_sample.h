// What the sample round's animation steps share: finding the animated
// companion, playing one of Vessa's clips on an entity's blend stack, and a
// checksum of a skeleton's local pose that two runs of the same length
// print alike.
//
// Threads: the main thread, between the world's steps. Failures: Play
// answers false (and adds nothing) without a skeleton, a blend stack or
// the clip.
#pragma once

#include "core/types.h"

class Entity;
class RTTIType;
class SimWorld;
class SkeletonPose;

namespace tour {

// The first entity of the prototype with a component of the type in the
// world, or null.
Entity* FindByPrototype(SimWorld* world, RTTIType* type, const char* prototype);

// The entity of prototype "CorrumCompanion" with a skeleton component in
// the world, or null.
Entity* FindCompanion(SimWorld* world);

// Adds a looping control node of the clip at the priority, fading in and
// out over 0.2 s; `rootMotion` as BlendNode_Control takes it.
bool PlayClip(Entity* entity, const char* clip, s32 priority, u32 rootMotion);

// FNV-1a over the bytes of the local transforms.
u32 PoseChecksum(const SkeletonPose& pose);

}  // namespace tour
