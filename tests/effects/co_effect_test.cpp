/*
 * Plays an effect through a component on a lamp entity and checks when that effect starts, moves,
 * restarts and ends. The component holds a pool handle in `playing`, and the tests tell a live
 * effect from a gone one by whether EffectInstance::Resolve still finds an instance for it. Adding
 * the component to an entity that has a transform starts the effect; after that, updates, messages
 * and changes of peer components drive it. Restarts are counted in shared statistics, so tests
 * compare with a value read beforehand. The last test fades a mesh, a light and an effect together
 * and then has the entity deleted.
 */
#include "effects/co_effect.h"

#include <gtest/gtest.h>

#include <string>

#include "core/math/quat.h"
#include "effects/co_fade_out.h"
#include "effects/co_render_mesh.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/message.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_light.h"
#include "tests/effects/effect_resources.h"

namespace {

// An entity with a transform in the game world, an effect manager and one
// lasting effect to play.
class CoEffectTest : public ::testing::Test {
protected:
  // The effect manager is created first and destroyed last, so it is there for as long as
  // components may start or stop effects.
  void SetUp() override {
    EffectManager::Create();
    effectRef = resources.Put("Fx/Glow", EffectResources::kLasting);
    ASSERT_TRUE(effectRef.IsValid());
    CreateKnownDomains();
    world = new SimWorld(WORLD_Game);
    entity = Entity::Create(Name::Intern("Lamp"), world, GetKnownDomain(kKD_Terrain));
    ASSERT_NE(entity, nullptr);
    transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    entity->AddComponent(transform);
  }
  void TearDown() override {
    // The world goes first, and the flushes then clear what its entities left behind. Swapping
    // them would flush before there is anything to clear.
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    EffectManager::Destroy();
  }
  // The entity already has its transform from SetUp, so the effect is playing when this returns
  // and tests can read `playing` at once.
  CoEffect* AddEffect(EffectBehaviors behaviour) {
    auto* effect = new CoEffect(effectRef, behaviour, 1.0f);
    entity->AddComponent(effect);
    return effect;
  }
  // Ends the effect as the manager does when its events are over.
  static void EndEffect(CoEffect* effect) {
    EffectHandle::Stop(effect->playing, false);
    // An update of zero seconds lets the manager handle the stop without any time passing for
    // other effects.
    EffectManager::Get()->Update(0.0f);
  }

  EffectResources resources;
  RsRef<Effect> effectRef;
  SimWorld* world = nullptr;
  Entity* entity = nullptr;
  CoTransform* transform = nullptr;
};

}  // namespace

TEST_F(CoEffectTest, TheAttributesReadAndTheDefaultsHold) {
  const Array<Attribute*>& list = *CoEffect::GetAttributes();
  Attribute* effectAttribute = FindAttribute(Name::Intern("Effect"), list);
  Attribute* terrain = FindAttribute(Name::Intern("SetAtTerrainHeight"), list);
  ASSERT_NE(effectAttribute, nullptr);
  ASSERT_NE(terrain, nullptr);
  EXPECT_STREQ(effectAttribute->Description, "The effect to play.");
  EXPECT_STREQ(terrain->Description,
               "The position of the effect is set at the terrain height instead of the entity's y position");
  CoEffect read;
  // Four attributes are named, each with a value other than its default, so a value that was not
  // read would show. The object is on no entity, so reading it plays nothing.
  TextInputDataStream in("{Behavior=kEB_LoopOnComplete;VisualType=kVT_Landmark;Enabled=0;SetAtTerrainHeight=1;}");
  ReadAttributes(read.AttributeBase(), list, in, &read);
  EXPECT_EQ(read.behaviour, kEB_LoopOnComplete);
  EXPECT_EQ(read.visualType, kVT_Landmark);
  EXPECT_FALSE(read.enabled);
  EXPECT_TRUE(read.SetAtTerrainHeight);
  // A second, untouched object shows the defaults, as the first one has been overwritten by the
  // text.
  CoEffect fresh;
  EXPECT_EQ(fresh.behaviour, kEB_RemoveOnComplete);
  EXPECT_EQ(fresh.visualType, kVT_ParticleSystem);
  EXPECT_TRUE(fresh.enabled);
  EXPECT_EQ(fresh.colour.a, 1.0f);
  EXPECT_EQ(fresh.alpha, 1.0f);
  EXPECT_EQ(fresh.meshAlpha, 1.0f);
}

TEST_F(CoEffectTest, AddedToAnEntityWithATransformItPlaysAttachedWithTheMeshAlphaAndScale) {
  auto* mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject());
  entity->AddComponent(mesh);
  // Opacity, scale and position are set before the effect is added, because it takes them over as
  // it starts to play.
  mesh->SetOpacity(0.25f);
  mesh->instance.scale = 3.0f;
  transform->SetLocalPosition(vec3(4, 5, 6));
  CoEffect* effect = AddEffect(kEB_LoopOnComplete);
  EffectInstance* instance = EffectInstance::Resolve(effect->playing);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetScale(), 3.0f);
  EXPECT_EQ(instance->GetWorld(), s32(WORLD_Game));
  EXPECT_EQ(instance->GetTransform().position.x, 4.0f);
  EXPECT_EQ(effect->meshAlpha, 0.25f);
}

TEST_F(CoEffectTest, AGoneEffectActsOnTheBehaviour) {
  // The state expected after the effect has ended and the component has had one more update.
  struct Case {
    EffectBehaviors behaviour;
    bool stillAttached;
    bool ownerQueued;
    bool playingAgain;
  };
  const Case cases[] = {
      {kEB_DestroyOnComplete, true, true, false},
      {kEB_RemoveOnComplete, false, false, false},
      {kEB_LoopOnComplete, true, false, true},
      {kEB_DoNothingOnComplete, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // Each case gets an owner of its own, since one behaviour queues the owner for deletion and
    // another takes the component off it.
    Entity* owner = Entity::Create(Name(), world, GetKnownDomain(kKD_Terrain));
    owner->AddComponent(static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject()));
    auto* effect = new CoEffect(effectRef, c.behaviour, 1.0f);
    owner->AddComponent(effect);
    ASSERT_NE(EffectInstance::Resolve(effect->playing), nullptr);
    effect->Update(0.1f);
    EXPECT_EQ(effect->GetOwner(), owner) << "a live effect changes nothing";
    EndEffect(effect);
    // This update finds that the handle no longer resolves and acts on the behaviour. When
    // looping, it stores the handle of a new instance in `playing`, which is what the last check
    // looks at.
    effect->Update(0.1f);
    // The component is read even after it was removed, so this check relies on removal not freeing
    // it at once.
    EXPECT_EQ(effect->GetOwner() == owner, c.stillAttached);
    EXPECT_EQ(owner->IsDeleteQueued(), c.ownerQueued);
    EXPECT_EQ(EffectInstance::Resolve(effect->playing) != nullptr, c.playingAgain);
  }
}

TEST_F(CoEffectTest, ADisabledComponentNeverReachesItsBehaviour) {
  // With this behaviour a gone effect would take the component off its entity, so keeping the
  // owner proves that the disabled component did not act.
  CoEffect* effect = AddEffect(kEB_RemoveOnComplete);
  effect->SetEnabled(false);
  EffectManager::Get()->Update(0.0f);
  effect->Update(0.1f);
  EXPECT_EQ(effect->GetOwner(), entity);
}

TEST_F(CoEffectTest, ItMovesTheEffectOnlyWhenTheTransformMoved) {
  CoEffect* effect = AddEffect(kEB_LoopOnComplete);
  EffectInstance* instance = EffectInstance::Resolve(effect->playing);
  ASSERT_NE(instance, nullptr);
  // Moved by someone else, unseen by the component.
  EffectInstance::SetTransform(instance, vec3(9, 9, 9), quat::Identity());
  effect->Update(0.1f);
  EXPECT_EQ(instance->GetTransform().position.x, 9.0f) << "unmoved entity: the effect stays";
  transform->SetLocalPosition(vec3(1, 2, 3));
  effect->Update(0.1f);
  EXPECT_EQ(instance->GetTransform().position.x, 1.0f);
  EXPECT_EQ(instance->GetTransform().position.y, 2.0f) << "no physics world: the entity's own height";
}

TEST_F(CoEffectTest, HidingStopsAtOnceAndShowingPlaysAfresh) {
  CoEffect* effect = AddEffect(kEB_RemoveOnComplete);
  // A copy of the handle, so that the check after hiding is about this very instance, whatever
  // `playing` holds by then.
  const PoolHandle first = effect->playing;
  Message* hide = new HideMessage();
  SendMessage(&hide, entity);
  EXPECT_FALSE(effect->enabled);
  EXPECT_EQ(EffectInstance::Resolve(first), nullptr);
  // The effect is gone and the behaviour says remove, so only the cleared `enabled` keeps the
  // component on its entity here.
  effect->Update(0.1f);
  EXPECT_EQ(effect->GetOwner(), entity) << "hidden, it is not removed";
  Message* show = new UnhideMessage();
  SendMessage(&show, entity);
  EXPECT_TRUE(effect->enabled);
  EXPECT_NE(EffectInstance::Resolve(effect->playing), nullptr);
}

TEST_F(CoEffectTest, TheEnabledSwitchActsOnlyOnAChange) {
  CoEffect* effect = AddEffect(kEB_LoopOnComplete);
  // Read after the effect was added, so its first play is not counted among the restarts below.
  const u64 restarts = GetCoEffectStats().restarts;
  effect->SetEnabled(true);
  EXPECT_EQ(GetCoEffectStats().restarts, restarts) << "already on";
  effect->SetEnabled(false);
  EXPECT_EQ(EffectInstance::Resolve(effect->playing), nullptr);
  // Switching off twice and on once must count as one restart, not two.
  effect->SetEnabled(false);
  effect->SetEnabled(true);
  EXPECT_EQ(GetCoEffectStats().restarts, restarts + 1);
  EXPECT_NE(EffectInstance::Resolve(effect->playing), nullptr);
}

TEST_F(CoEffectTest, RemovingTheTransformOrTheComponentLetsTheEffectGo) {
  CoEffect* effect = AddEffect(kEB_DoNothingOnComplete);
  ASSERT_NE(EffectInstance::Resolve(effect->playing), nullptr);
  // RemoveComponent leaves the transform alive, so the same object can be added again below.
  entity->RemoveComponent(transform);
  EXPECT_EQ(EffectInstance::Resolve(effect->playing), nullptr);
  entity->AddComponent(transform);
  EXPECT_NE(EffectInstance::Resolve(effect->playing), nullptr) << "a transform again: it plays";
  entity->DestroyComponent(effect);
  EXPECT_EQ(EffectInstance::Resolve(effect->playing), nullptr);
}

TEST_F(CoEffectTest, ARenderMeshScaleChangeRestartsTheEffectOnce) {
  auto* mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject());
  entity->AddComponent(mesh);
  CoEffect* effect = AddEffect(kEB_LoopOnComplete);
  const u64 restarts = GetCoEffectStats().restarts;
  mesh->SetScale(1.0f);
  EXPECT_EQ(GetCoEffectStats().restarts, restarts) << "the scale it played at";
  mesh->SetScale(2.0f);
  // Going from 1 to 2 restarts the effect; the second call finds it already playing at 2 and
  // leaves it alone.
  mesh->SetScale(2.0f);
  EXPECT_EQ(GetCoEffectStats().restarts, restarts + 1);
  EXPECT_EQ(EffectInstance::Resolve(effect->playing)->GetScale(), 2.0f);
  EXPECT_EQ(mesh->instance.inverseScale, 0.5f);
  EXPECT_FALSE(mesh->HasFlag(MeshInstance::kFlagUnitScale));
  EXPECT_FALSE(mesh->HasFlag(MeshInstance::kFlagBoundsValid));
  mesh->SetScale(1.0f);
  EXPECT_TRUE(mesh->HasFlag(MeshInstance::kFlagUnitScale));
}

TEST_F(CoEffectTest, AFadeOutWaitsFadesMeshLightAndEffectThenDeletesOnce) {
  auto* mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject());
  entity->AddComponent(mesh);
  auto* light = static_cast<CoLight*>(CoPointLight::GetStaticType()->CreateObject());
  ASSERT_NE(light, nullptr);
  entity->AddComponent(light);
  // Starts below full, so the checks can tell lowering to the fade's value from multiplying by it:
  // at half the fade 0.6 becomes 0.5, not 0.3.
  light->intensityScale = 0.6f;
  CoEffect* effect = AddEffect(kEB_DoNothingOnComplete);
  CoFadeOut* fade = CoFadeOut::Create(entity, 0.5f, 0.5f);
  ASSERT_NE(fade, nullptr);
  // The delay of 0.5 s is used up exactly, so the fade stands at its very start and nothing has
  // changed yet.
  fade->Update(0.5f);
  EXPECT_EQ(mesh->GetAlpha(), 1.0f) << "nothing until the delay has passed";
  EXPECT_EQ(effect->alpha, 1.0f);
  // 0.25 s of the 0.5 s fade is half of it, which leaves an alpha of 0.5.
  fade->Update(0.25f);
  EXPECT_FLOAT_EQ(mesh->GetAlpha(), 0.5f);
  EXPECT_FLOAT_EQ(effect->alpha, 0.5f);
  EXPECT_FLOAT_EQ(light->intensityScale, 0.5f);
  EXPECT_FALSE(entity->IsDeleteQueued());
  // 0.375 of 0.5 s is three quarters, which leaves 0.25.
  fade->Update(0.125f);
  EXPECT_FLOAT_EQ(light->intensityScale, 0.25f) << "lowered";
  // Set below what the fade reaches next: 0.4375 of 0.5 s leaves 0.125, and the light must stay at
  // 0.1.
  light->intensityScale = 0.1f;
  fade->Update(0.0625f);
  EXPECT_FLOAT_EQ(light->intensityScale, 0.1f) << "never raised";
  EXPECT_FALSE(entity->IsDeleteQueued());
  // The time steps are powers of two, so they add up to exactly one second and the fade ends in
  // this update without rounding.
  fade->Update(0.0625f);
  EXPECT_TRUE(entity->IsDeleteQueued()) << "the update that reaches 1.0";
  CoFadeOut defaults;
  EXPECT_EQ(defaults.delay, 10.0f);
  EXPECT_EQ(defaults.fadeDuration, 2.0f);
}
