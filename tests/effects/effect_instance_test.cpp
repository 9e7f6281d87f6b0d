// Running effect instances behind weak handles: started for valid effects
// only, stopped at once or released to end later.
#include "effects/effect_instance.h"

#include <gtest/gtest.h>

#include "effects/effect_manager.h"
#include "effects/play_effect.h"

namespace {

class EffectInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    manager = CreateEffectManager();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override { DestroyEffectManager(); }

  PoolHandle Play(RsRef<Effect> effect) {
    PoolHandle out;
    PlayEffectOnEntity(nullptr, 2, out, effect, vec3(1, 2, 3), quat::Identity());
    return out;
  }

  EffectManager* manager = nullptr;
};

}  // namespace

TEST_F(EffectInstanceTest, OnlyAValidEffectStartsAnInstanceWhoseHandleResolves) {
  EXPECT_EQ(EffectInstance::Resolve(Play(RsRef<Effect>())), nullptr);
  EXPECT_EQ(manager->GetPlayCount(), 1u);
  EXPECT_EQ(manager->GetInstanceCount(), 0u);

  const PoolHandle handle = Play(RsRef<Effect>(0x51));
  EffectInstance* instance = EffectInstance::Resolve(handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->effect.Handle(), 0x51);
  EXPECT_EQ(instance->position.z, 3.0f);
  EXPECT_EQ(instance->worldIndex, 2);
  EXPECT_EQ(instance->transformVersion, 1u) << "a started instance is at its first revision";
  EXPECT_FALSE(instance->released);

  // A handle of another pool, or a default one, names nothing here.
  HandlePool other;
  PoolHandle foreign = handle;
  foreign.pool = &other;
  EXPECT_EQ(EffectInstance::Resolve(foreign), nullptr);
  EXPECT_EQ(EffectInstance::Resolve(PoolHandle()), nullptr);
}

TEST_F(EffectInstanceTest, StopWithoutReleaseDestroysAtOnceAndWithReleaseLetsTheInstanceEndLater) {
  const PoolHandle now = Play(RsRef<Effect>(0x51));
  const PoolHandle later = Play(RsRef<Effect>(0x61));
  ASSERT_EQ(manager->GetInstanceCount(), 2u);

  EffectHandle::Stop(now, false);
  EXPECT_EQ(EffectInstance::Resolve(now), nullptr);
  EXPECT_EQ(manager->GetInstanceCount(), 1u);
  EffectHandle::Stop(now, false);  // stale: nothing

  EffectHandle::Stop(later, true);
  EXPECT_EQ(EffectInstance::Resolve(later), nullptr);
  EXPECT_EQ(manager->GetInstanceCount(), 1u);
  // The freed slot is reused without the old handle naming the new one.
  const PoolHandle reused = Play(RsRef<Effect>(0x71));
  EXPECT_EQ(EffectInstance::Resolve(later), nullptr);
  EXPECT_NE(EffectInstance::Resolve(reused), nullptr);
  manager->Update(0.1f);
  EXPECT_EQ(manager->GetInstanceCount(), 1u);
  EXPECT_NE(EffectInstance::Resolve(reused), nullptr);
}

TEST_F(EffectInstanceTest, ReleasedInstanceKeepsItsHandleUntilItEnds) {
  const PoolHandle released = Play(RsRef<Effect>(0x51));
  const PoolHandle ended = Play(RsRef<Effect>(0x61));
  const PoolHandle kept = Play(RsRef<Effect>(0x71));
  EffectInstance::Release(EffectInstance::Resolve(released));
  EffectInstance::SetColour(EffectInstance::Resolve(kept), Color{1, 0, 0, 0.5f});
  EffectInstance::SetVariation(EffectInstance::Resolve(kept), 4000.0f);
  ASSERT_NE(EffectInstance::Resolve(released), nullptr);
  EXPECT_TRUE(EffectInstance::Resolve(released)->released);

  manager->EndInstance(ended);
  EXPECT_EQ(EffectInstance::Resolve(ended), nullptr);
  manager->Update(0.1f);
  EXPECT_EQ(EffectInstance::Resolve(released), nullptr);
  EffectInstance* instance = EffectInstance::Resolve(kept);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->colour.a, 0.5f);
  EXPECT_EQ(instance->variation, 4000.0f);
  EXPECT_EQ(manager->GetInstanceCount(), 1u);

  // Effects disabled: the operations on handles do nothing.
  DestroyEffectManager();
  EXPECT_EQ(EffectInstance::Resolve(kept), nullptr);
  EffectHandle::Stop(kept, false);
  manager = CreateEffectManager();
}

namespace {

TEST_F(EffectInstanceTest, AOneShotInstanceEndsAfterASecondAndAnyOtherRunsUntilStopped) {
  PoolHandle once;
  PlayEffect(manager, once, RsRef<Effect>(0x51), vec3(0, 0, 0), 1.0f, quat::Identity(), 0, nullptr, -1, 1.0f,
             1 | kPlayEffectOneShot);
  const PoolHandle held = Play(RsRef<Effect>(0x61));
  for (int i = 0; i < 29; ++i) manager->Update(1.0f / 30.0f);
  EXPECT_NE(EffectInstance::Resolve(once), nullptr) << "29 ticks are less than a second";
  manager->Update(1.0f / 30.0f);
  manager->Update(1.0f / 30.0f);
  EXPECT_EQ(EffectInstance::Resolve(once), nullptr);
  for (int i = 0; i < 300; ++i) manager->Update(1.0f / 30.0f);
  EXPECT_NE(EffectInstance::Resolve(held), nullptr);
}

TEST_F(EffectInstanceTest, ThePlacementReachesTheEventsOnlyWhenItsRevisionChanged) {
  EffectInstance* instance = EffectInstance::Resolve(Play(RsRef<Effect>(0x51)));
  ASSERT_NE(instance, nullptr);
  manager->Update(0.1f);
  EXPECT_EQ(instance->placementsPassed, 1u) << "the first update sees revision 1";
  manager->Update(0.1f);
  EXPECT_EQ(instance->placementsPassed, 1u);
  EffectInstance::SetTransform(instance, vec3(4, 5, 6), quat::Identity());
  EXPECT_EQ(instance->transformVersion, 2u);
  EXPECT_EQ(instance->position.y, 5.0f);
  manager->Update(0.1f);
  EXPECT_EQ(instance->placementsPassed, 2u);
  EffectInstance::SetTransform(nullptr, vec3(0, 0, 0), quat::Identity());
  EffectInstance::AttachTo(nullptr, nullptr);
}

}  // namespace

#include <vector>

#include "effects/co_effect.h"
#include "effects/co_fade_out.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

namespace {

TEST_F(EffectInstanceTest, AnEffectComponentGivesItsRunningEffectTheLesserOfItsOpacityAndItsLimit) {
  CoEffect component;
  component.runningEffect = Play(RsRef<Effect>(0x51));
  component.opacityLimit = 0.5f;
  component.SetOpacity(0.8f);
  EXPECT_EQ(component.opacity, 0.8f);
  EXPECT_EQ(EffectInstance::Resolve(component.runningEffect)->opacity, 0.5f);
  component.SetOpacity(0.25f);
  EXPECT_EQ(EffectInstance::Resolve(component.runningEffect)->opacity, 0.25f);
  EffectHandle::Stop(component.runningEffect, false);
  component.SetOpacity(0.1f);  // nothing runs: only stored
  EXPECT_EQ(component.opacity, 0.1f);
}

// Ground at one height up to x = 10 and none beyond; the query masks asked.
class EffectGroundPhysics : public PhysicsWorld {
public:
  bool GetGroundHeight(const vec3& position, f32* height, bool, u32 queryMask) override {
    masks.push_back(queryMask);
    if (position.x > 10.0f) return false;
    *height = 2.5f;
    return true;
  }
  std::vector<u32> masks;
};

TEST_F(EffectInstanceTest, AnEffectSetAtTerrainHeightStandsOnTheGroundOrAtTheEntitysHeightWithoutOne) {
  EffectGroundPhysics physics;
  CreateKnownDomains();
  auto* world = new SimWorld(WORLD_Game, &physics);
  Entity* entity = Entity::Create(Name::Intern("EffectGroundTest"), world, GetKnownDomain(kKD_Debug));
  ASSERT_NE(entity, nullptr);
  auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  entity->AddComponent(transform);
  auto* component = static_cast<CoEffect*>(CoEffect::GetStaticType()->CreateObject());
  entity->AddComponent(component);
  component->runningEffect = Play(RsRef<Effect>(0x51));
  EffectInstance* instance = EffectInstance::Resolve(component->runningEffect);
  ASSERT_NE(instance, nullptr);

  transform->SetWorldPosition(vec3(1, 7, 1));
  component->Update(0.1f);
  EXPECT_EQ(instance->position.y, 7.0f) << "without the option the entity's own height";
  EXPECT_TRUE(physics.masks.empty());

  component->SetAtTerrainHeight = true;
  transform->SetWorldPosition(vec3(2, 7, 1));
  component->Update(0.1f);
  EXPECT_EQ(instance->position.x, 2.0f);
  EXPECT_EQ(instance->position.y, 2.5f);
  ASSERT_EQ(physics.masks.size(), 1u);
  EXPECT_EQ(physics.masks[0], u32(kQUERY_Static));

  transform->SetWorldPosition(vec3(20, 7, 1));
  component->Update(0.1f);
  EXPECT_EQ(instance->position.y, 7.0f) << "no ground: the entity's height";
  EffectHandle::Stop(component->runningEffect, false);
  delete world;
  FlushReleasedDomains();
  ShutdownKnownDomains();
  FlushDestroyedComponents();
}

TEST(CoFadeOut, TheOpacityHoldsThenFallsOverTheFadeAndNegativeTimesCountAsZero) {
  struct Case {
    f32 delay, fade, elapsed, opacity;
  };
  const Case cases[] = {{1, 2, 0.5f, 1}, {1, 2, 1, 1}, {1, 2, 2, 0.5f}, {1, 2, 3, 0}, {1, 2, 9, 0},
                        {-1, 0, 0.1f, 0}, {0, -2, 0.0f, 1}};
  for (const Case& c : cases) {
    CoFadeOut fade(c.delay, c.fade, 0.5f);
    fade.elapsed = c.elapsed;
    EXPECT_FLOAT_EQ(fade.GetOpacity(), c.opacity) << c.delay << " " << c.fade << " " << c.elapsed;
  }
  EXPECT_EQ(CoFadeOut::Create(nullptr, 1, 1, 1), nullptr);
}

}  // namespace
