/*
 * Checks that playing an effect on an entity yields an empty handle without an effect manager, and
 * with one a started instance at scale one, its handle both returned and written to the out
 * parameter.
 */
#include "effects/play_effect.h"

#include <gtest/gtest.h>

#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "tests/effects/effect_resources.h"

TEST(PlayEffect, AnEffectOnAnEntityPlaysStartedAtScaleOneWithEveryKindAndWithoutAManagerNothing) {
  EffectResources resources;
  const RsRef<Effect> effect = resources.Put("Fx/OnEntity", EffectResources::kLasting);
  PoolHandle out;
  EXPECT_EQ(PlayEffectOnEntity(nullptr, 1, out, effect, vec3(1, 2, 3), quat::Identity()).pool, nullptr)
      << "no manager";
  EffectManager::Create();
  const PoolHandle handle = PlayEffectOnEntity(nullptr, 1, out, effect, vec3(1, 2, 3), quat::Identity());
  EXPECT_EQ(out.index, handle.index);
  EffectInstance* instance = EffectInstance::Resolve(handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetState(), s32(kEFS_Playing));
  EXPECT_EQ(instance->GetScale(), 1.0f);
  EXPECT_EQ(instance->GetMask(), -1);
  EXPECT_EQ(instance->GetWorld(), 1);
  EXPECT_EQ(instance->GetTransform().position.y, 2.0f);
  // The manager is global, so it is taken down again to leave later tests without one.
  EffectManager::Destroy();
}
