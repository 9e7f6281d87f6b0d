// Playing an effect at a place in the world, alone or for an entity.
//
// PlayEffect asks the manager for a new running instance (see
// effects/effect_manager.h) and answers its weak handle, also written to
// `out`. Callers pass scale 1, mask -1 (every event kind), duration scale 1
// and start now, except those with a reason: a character's sounds alone
// (mask 0x400), an effect component's own scale, and nested effects, which
// pass their parent's settings and start their children later.
//
// Threads: the game thread. Failures: the null handle, without a manager,
// while the manager stops every effect, for an effect that does not
// resolve and for one whose timeline is empty.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class Effect;
class EffectManager;
class Entity;

PoolHandle PlayEffect(EffectManager* manager, PoolHandle& out, RsRef<Effect> effect, const vec3& position,
                      f32 scale, const quat& rotation, s32 world, Entity* owner, s32 mask, f32 durationScale,
                      bool startNow);

// PlayEffect through the global manager with scale 1, every event kind,
// duration scale 1, started now.
PoolHandle PlayEffectOnEntity(Entity* owner, s32 world, PoolHandle& out, RsRef<Effect> effect, const vec3& position,
                              const quat& rotation);
