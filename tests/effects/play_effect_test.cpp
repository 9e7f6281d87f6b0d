#include "effects/play_effect.h"

#include <gtest/gtest.h>

#include "effects/effect_manager.h"

TEST(PlayEffect, AnEffectOnAnEntityPlaysAtScaleOneWithoutAttachmentAtRateOneWithFlagsOne) {
  // The owner is only passed on, never used: any address stands for it.
  alignas(16) char ownerStorage[16];
  Entity* owner = reinterpret_cast<Entity*>(ownerStorage);
  const vec3 position(1.0f, 2.0f, 3.0f);
  const quat rotation(0.0f, 0.6f, 0.0f, 0.8f);
  PoolHandle out;
  out.index = 7;

  // Effects disabled: no manager, the null handle.
  PoolHandle none = PlayEffectOnEntity(owner, 1, out, RsRef<Effect>(0x51), position, rotation);
  EXPECT_EQ(none.pool, nullptr);
  EXPECT_EQ(out.index, -1);

  EffectManager* manager = CreateEffectManager();
  ASSERT_NE(manager, nullptr);
  PlayEffectOnEntity(owner, 1, out, RsRef<Effect>(0x51), position, rotation);
  ASSERT_EQ(manager->GetPlayCount(), 1u);
  const PlayedEffect& played = manager->GetLastPlayed();
  EXPECT_EQ(played.effect, 0x51);
  EXPECT_EQ(played.position.x, 1.0f);
  EXPECT_EQ(played.position.z, 3.0f);
  EXPECT_EQ(played.rotation.y, 0.6f);
  EXPECT_EQ(played.rotation.w, 0.8f);
  EXPECT_EQ(played.worldId, 1);
  EXPECT_EQ(played.owner, owner);
  EXPECT_EQ(played.scale, 1.0f);
  EXPECT_EQ(played.attachment, -1);
  EXPECT_EQ(played.rate, 1.0f);
  EXPECT_EQ(played.flags, 1u);
  DestroyEffectManager();
}
