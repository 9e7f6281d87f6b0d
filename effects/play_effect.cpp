#include "effects/play_effect.h"

#include "effects/effect_instance.h"
#include "effects/effect_manager.h"

s32 PlayEffect(EffectManager* manager, const Euler& rotation, s32 effect, const vec3& position, f32 scale,
               const quat& orientation, u32 flags, Entity* owner, s32 bone, f32 intensity, s32 count) {
  (void)manager;
  (void)rotation;
  (void)effect;
  (void)position;
  (void)scale;
  (void)orientation;
  (void)flags;
  (void)owner;
  (void)bone;
  (void)intensity;
  (void)count;
  return -1;
}

PoolHandle PlayEffect(EffectManager* manager, PoolHandle& out, RsRef<Effect> effect, const vec3& position,
                      f32 scale, const quat& rotation, s32 worldId, Entity* owner, s32 attachment, f32 rate,
                      u32 flags) {
  out = PoolHandle();
  if (manager == nullptr) return out;
  manager->RecordPlay(PlayedEffect{effect.Handle(), position, scale, rotation, worldId, owner, attachment, rate,
                                   flags});
  if (!effect.IsValid()) return out;
  if ((flags & kPlayEffectOneShot) != 0) manager->MarkNextOneShot();
  manager->StartInstance(out, effect, position, scale, rotation, worldId, owner);
  return out;
}

PoolHandle PlayEffectOnEntity(Entity* owner, s32 worldId, PoolHandle& out, RsRef<Effect> effect,
                              const vec3& position, const quat& rotation) {
  return PlayEffect(EffectManager::Get(), out, effect, position, 1.0f, rotation, worldId, owner, -1, 1.0f, 1);
}
