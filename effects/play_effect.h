// Starting a visual effect at a place in the world.
//
// Effects are made of timed events; none has events yet, so PlayEffect
// starts nothing and answers the invalid weak handle (-1), as it does when
// effects are disabled.
//
// Threads: main thread. Failures: the invalid handle.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class EffectManager;
class Entity;

s32 PlayEffect(EffectManager* manager, const Euler& rotation, s32 effect, const vec3& position, f32 scale,
               const quat& orientation, u32 flags, Entity* owner, s32 bone, f32 intensity, s32 count);
