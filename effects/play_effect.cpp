/*
 * Starts an effect through the manager and hands its handle back twice, as the result and in
 * `out`.
 */
#include "effects/play_effect.h"

#include "effects/effect_manager.h"

PoolHandle PlayEffect(EffectManager* manager, PoolHandle& out, RsRef<Effect> effect, const vec3& position,
                      f32 scale, const quat& rotation, s32 world, Entity* owner, s32 mask, f32 durationScale,
                      bool startNow) {
  // Written on both paths, so without a manager a handle left in `out` from an earlier effect is
  // cleared.
  out = manager != nullptr
            ? manager->Play(effect, position, scale, rotation, world, owner, mask, durationScale, startNow)
            : PoolHandle();
  return out;
}

PoolHandle PlayEffectOnEntity(Entity* owner, s32 world, PoolHandle& out, RsRef<Effect> effect, const vec3& position,
                              const quat& rotation) {
  return PlayEffect(EffectManager::Get(), out, effect, position, 1.0f, rotation, world, owner, -1, 1.0f, true);
}
