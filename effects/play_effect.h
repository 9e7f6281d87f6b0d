// Starting a visual effect at a place in the world, alone or on an entity.
//
// Effects are made of timed events; none has events yet, so nothing draws.
// The weak-handle form records each call in the manager
// (EffectManager::GetLastPlayed) and, for a valid effect reference, starts
// an instance (EffectInstance) whose handle it answers; the index form
// answers the invalid handle. Without a manager (effects disabled) both
// answer the invalid handle.
//
// Threads: main thread. Failures: the invalid handle (-1, or the null
// PoolHandle).
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class Effect;
class EffectManager;
class Entity;

s32 PlayEffect(EffectManager* manager, const Euler& rotation, s32 effect, const vec3& position, f32 scale,
               const quat& orientation, u32 flags, Entity* owner, s32 bone, f32 intensity, s32 count);

// Starts the effect at the position in the world `worldId` for `owner`
// (may be null), at attachment point `attachment` (-1 none), played at
// `rate`. The handle is stored in `out` and returned.
PoolHandle PlayEffect(EffectManager* manager, PoolHandle& out, RsRef<Effect> effect, const vec3& position,
                      f32 scale, const quat& rotation, s32 worldId, Entity* owner, s32 attachment, f32 rate,
                      u32 flags);

// The effect started for an entity through the global manager: scale 1, no
// attachment point (-1), rate 1 and flags 1.
PoolHandle PlayEffectOnEntity(Entity* owner, s32 worldId, PoolHandle& out, RsRef<Effect> effect,
                              const vec3& position, const quat& rotation);
