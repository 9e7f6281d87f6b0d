#include "effects/play_effect.h"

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
