/*
 * Checks how a light event in an effect's timeline becomes a point-light entity and how its
 * intensity runs over time. The tests play an effect written as text, take its first event
 * instance, and call Start, Update, Release and the setters by hand, so time advances by the steps
 * passed in. Start has to come before the entity or its component is read. Most times and steps
 * are exact binary fractions, which allows many comparisons without a tolerance.
 */
#include "effects/events/light_event.h"

#include <gtest/gtest.h>

#include "core/text/text_input_data_stream.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "tests/effects/events/event_world.h"

namespace {

using LightEventTest = EventWorldTest;

}  // namespace

// Both attribute names write point.Radius, so the order in the text decides: OuterRadius=3
// followed by Radius=5 gives 5, and swapped it gives 3. The empty record shows the default of 1.
TEST_F(LightEventTest, RadiusAndOuterRadiusAreOneFieldAndTheLaterWins) {
  const struct {
    const char* text;
    f32 radius;
  } cases[] = {{"{OuterRadius=3;Radius=5;}", 5.0f}, {"{Radius=5;OuterRadius=3;}", 3.0f}, {"{}", 1.0f}};
  for (const auto& c : cases) {
    LightEvent event;
    TextInputDataStream in(c.text);
    ReadAttributes(event.AttributeBase(), *LightEvent::GetAttributes(), in, &event);
    EXPECT_EQ(event.point.Radius, c.radius) << c.text;
  }
}

TEST_F(LightEventTest, StartMakesALightEntityInTheTerrainDomainWithBothRecords) {
  EffectInstance* effect = Play("Fx/Light/Start",
                                "Effect{SortedTimeline=[LightEvent{Color=<1,0.5,0.25>;Brightness=3;InnerRadius=2;"
                                "Radius=6;Duration=2;FadeInTime=0.5;}];}",
                                1.0f, WORLD_FX, vec3(4, 5, 6));
  auto* light = FirstEvent<LightEventInstance>(effect);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->state, kEFS_Waiting);
  light->Start();
  Entity* entity = light->lightEntity.Get();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->GetPrototypeName(), Name::Intern("LightEvent"));
  EXPECT_EQ(entity->GetWorld(), World(WORLD_FX));
  EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Terrain));
  // No Position is authored, so the entity stands where the effect was played, at y 5.
  EXPECT_EQ(entity->GetComponent<CoTransform>()->GetWorldPosition().y, 5.0f);
  CoPointLight* component = light->GetLight();
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->Color.y, 0.5f);
  EXPECT_EQ(component->Brightness, 3.0f);
  EXPECT_EQ(component->InnerRadius, 2.0f);
  EXPECT_EQ(component->Radius, 6.0f);
  EXPECT_EQ(component->intensityScale, 0.0f) << "a light that fades in starts dark";
  EXPECT_EQ(light->state, kEFS_Playing);
}

// Update takes the intensity from the elapsed time before its step, then adds the step. With a
// duration of 2, a fade-in of 0.5 and a fade-out of 1, the second update sees 0.25 / 0.5 = 0.5 and
// the sixth sees (2 - 1.25) / 1 = 0.75. At exactly 2 the light is dark yet still playing.
TEST_F(LightEventTest, TheLightFadesInHoldsAndFadesOutThenEnds) {
  EffectInstance* effect = Play(
      "Fx/Light/Fade", "Effect{SortedTimeline=[LightEvent{Duration=2;FadeInTime=0.5;FadeOutTime=1;}];}");
  auto* light = FirstEvent<LightEventInstance>(effect);
  ASSERT_NE(light, nullptr);
  light->Start();
  const f32 expected[] = {0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
  for (f32 factor : expected) {
    EXPECT_EQ(light->Update(0.25f), kEFS_Playing);
    EXPECT_FLOAT_EQ(light->GetLight()->intensityScale, factor) << "elapsed " << light->elapsed - 0.25f;
  }
  EXPECT_EQ(light->Update(0.25f), kEFS_Finished) << "elapsed 2.25 is past the duration";
  EXPECT_TRUE(light->lightEntity.Get()->IsDeleteQueued());
}

TEST_F(LightEventTest, TheDurationIsScaledButMinusOneLastsUntilReleased) {
  EffectInstance* scaled = Play("Fx/Light/Scaled", "Effect{SortedTimeline=[LightEvent{Duration=2;FadeInTime=1;}];}", 3);
  EXPECT_EQ(FirstEvent<LightEventInstance>(scaled)->duration, 6.0f);
  EXPECT_EQ(FirstEvent<LightEventInstance>(scaled)->fadeInTime, 1.0f) << "fades are not scaled";

  EffectInstance* effect = Play(
      "Fx/Light/Held", "Effect{SortedTimeline=[LightEvent{Duration=-1;FadeInTime=1;FadeOutTime=2;}];}", 3);
  auto* light = FirstEvent<LightEventInstance>(effect);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->duration, -1.0f);
  EXPECT_TRUE(light->untilReleased);
  light->Start();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(light->Update(0.5f), kEFS_Playing);
  EXPECT_EQ(light->GetLight()->intensityScale, 1.0f);
  // Release turns the unbounded light into a finite one: elapsed 1 leaves just the 2 s of fade-out
  // before the new duration of 3, however long the light was held.
  light->Release();
  EXPECT_EQ(light->duration, 3.0f);
  EXPECT_EQ(light->elapsed, 1.0f);
  EXPECT_FALSE(light->untilReleased);
  const f32 expected[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
  for (f32 factor : expected) {
    light->Update(0.5f);
    EXPECT_FLOAT_EQ(light->GetLight()->intensityScale, factor);
  }
  EXPECT_EQ(light->Update(0.5f), kEFS_Finished);
}

TEST_F(LightEventTest, ReleaseDuringTheFadeOutRestartsItAndSetColorTintsAndDims) {
  EffectInstance* effect =
      Play("Fx/Light/Again", "Effect{SortedTimeline=[LightEvent{Duration=2;FadeOutTime=1;}];}");
  auto* light = FirstEvent<LightEventInstance>(effect);
  light->Start();
  for (int i = 0; i < 7; ++i) light->Update(0.25f);  // elapsed 1.75: fading
  light->Release();
  // Release sets the clock to duration minus fade-out, 2 - 1 = 1, even though that runs it
  // backward from 1.75.
  EXPECT_EQ(light->elapsed, 1.0f);
  light->SetColor(Color{0.5f, 0.5f, 1.0f, 0.5f});
  light->Update(0.25f);
  CoPointLight* component = light->GetLight();
  EXPECT_FLOAT_EQ(component->intensityScale, 0.5f) << "back to full strength, halved by the tint alpha";
  EXPECT_EQ(component->tint.x, 0.5f);
  EXPECT_EQ(component->tint.z, 1.0f);
}

TEST_F(LightEventTest, ALightOnAJointIgnoresTransformsAndAGoneLightEndsTheInstance) {
  EffectInstance* effect = Play("Fx/Light/Joint",
                                "Effect{SortedTimeline=[LightEvent{Duration=5;AttachJoint=Hand;Position=<1,0,0>;}];}",
                                1.0f, WORLD_FX, vec3(2, 0, 0));
  auto* light = FirstEvent<LightEventInstance>(effect);
  light->Start();
  // With a joint named, the new transform is dropped and the light keeps the effect's x of 2. The
  // loose light below does move, to 50 plus its own Position of 1.
  light->SetTransform(Transform{vec3(50, 0, 0), quat::Identity()});
  EXPECT_EQ(light->transform.position.x, 2.0f);
  EXPECT_EQ(light->lightEntity.Get()->GetComponent<CoTransform>()->GetWorldPosition().x, 2.0f);

  EffectInstance* loose = Play("Fx/Light/Loose", "Effect{SortedTimeline=[LightEvent{Duration=5;Position=<1,0,0>;}];}",
                               1.0f, WORLD_FX, vec3(2, 0, 0));
  auto* free = FirstEvent<LightEventInstance>(loose);
  free->Start();
  free->SetTransform(Transform{vec3(50, 0, 0), quat::Identity()});
  EXPECT_EQ(free->lightEntity.Get()->GetComponent<CoTransform>()->GetWorldPosition().x, 51.0f);
  free->lightEntity.Get()->QueueDelete();
  // The deletion is merely queued until this flush, after which the handle resolves to nothing.
  // The next update then finishes the instance, long before its 5 s are over.
  World(WORLD_FX)->FlushDeletions();
  EXPECT_EQ(free->Update(0.1f), kEFS_Finished);
}
