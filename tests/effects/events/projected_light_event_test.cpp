/*
 * Checks how a projected light event is read from text and how its running instance drives the
 * light it creates. The tests play an effect holding a single event, fetch that event's instance,
 * call Start themselves and step Update by hand, so the elapsed time is known exactly. Start makes
 * the entity with its light component, Update sets the brightness from the time, the fades and the
 * alpha, and running out of time or calling Release queues the entity for deletion.
 */
#include "effects/events/projected_light_event.h"

#include <gtest/gtest.h>

#include "core/text/text_input_data_stream.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "tests/effects/events/event_world.h"

namespace {

using ProjectedLightEventTest = EventWorldTest;

}  // namespace

TEST_F(ProjectedLightEventTest, TheDefaultsAndTheShaderNameReadAsAuthored) {
  ProjectedLightEvent fresh;
  EXPECT_EQ(fresh.projected.FarDistance, 1000.0f);
  EXPECT_EQ(fresh.projected.NearDistance, 1000.0f);
  EXPECT_EQ(fresh.projected.ProjectionVector.y, -1.0f);
  EXPECT_EQ(fresh.projected.UpVector.z, -1.0f);
  EXPECT_EQ(fresh.Brightness, 1.0f);
  EXPECT_EQ(fresh.projected.shader, nullptr);
  ProjectedLightEvent read;
  TextInputDataStream in("{ShaderName=\"ProjectedGobo\";Diameter=4;Duration=-1;Color=<1,0,0>;}");
  // The keys of the text need not be member names: ShaderName ends up as the shader pointer inside
  // projected, which is why the pointer is checked before the name is read back.
  ReadAttributes(read.AttributeBase(), *ProjectedLightEvent::GetAttributes(), in, &read);
  ASSERT_NE(read.projected.shader, nullptr);
  EXPECT_STREQ(read.GetShaderName().CStr(), "ProjectedGobo");
  EXPECT_EQ(read.projected.Diameter, 4.0f);
  EXPECT_EQ(read.Duration, -1.0f);
  read.SetShaderName(String(""));
  EXPECT_EQ(read.projected.shader, nullptr);
}

TEST_F(ProjectedLightEventTest, TheBrightnessFadesInHoldsFadesOutAndTheLightIsDeletedAfterTheDuration) {
  EffectInstance* effect = Play("Fx/Gobo/Fade",
                                "Effect{SortedTimeline=[ProjectedLightEvent{Brightness=4;Duration=2;FadeInTime=0.5;"
                                "FadeOutTime=0.5;Diameter=3;}];}",
                                1.0f, WORLD_Game, vec3(1, 2, 3));
  auto* light = FirstEvent<ProjectedLightEventInstance>(effect);
  ASSERT_NE(light, nullptr);
  light->Start();
  Entity* entity = light->lightEntity.Get();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->GetPrototypeName(), Name::Intern("ProjectedLightEvent"));
  EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Terrain));
  CoProjectedLight* component = light->GetLight();
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->Brightness, 0.0f);
  EXPECT_EQ(component->Diameter, 3.0f);
  EXPECT_TRUE(component->dirty);
  // Update works from the elapsed time before its own step. The second call sees 0.25 and gives 4
  // * 0.25 / 0.5 = 2; the eighth sees 1.75 and gives 4 * (2 - 1.75) / 0.5 = 2. The ninth sees
  // exactly 2 and still plays, at zero brightness; the tenth sees 2.25 and finishes.
  const f32 expected[] = {0.0f, 2.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 2.0f, 0.0f};
  for (f32 brightness : expected) {
    EXPECT_EQ(light->Update(0.25f), kEFS_Playing);
    EXPECT_FLOAT_EQ(component->Brightness, brightness) << "elapsed " << light->elapsed - 0.25f;
  }
  light->SetAlpha(0.5f);
  EXPECT_EQ(light->Update(0.25f), kEFS_Finished);
  EXPECT_TRUE(entity->IsDeleteQueued());
}

TEST_F(ProjectedLightEventTest, AnUnboundedLightStaysUntilReleasedAndReleaseDeletesItAtOnce) {
  EffectInstance* effect = Play("Fx/Gobo/Held",
                                "Effect{SortedTimeline=[ProjectedLightEvent{Brightness=2;Duration=-1;FadeOutTime=1;}];}",
                                2.0f);
  auto* light = FirstEvent<ProjectedLightEventInstance>(effect);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->duration, -1.0f);
  light->Start();
  EXPECT_EQ(light->GetLight()->Brightness, 2.0f) << "no fade-in: full brightness at once";
  for (int i = 0; i < 60; ++i) ASSERT_EQ(light->Update(1.0f), kEFS_Playing);
  // Alpha scales the brightness, here 2 * 0.5 = 1, and the result is read after one more Update.
  light->SetAlpha(0.5f);
  light->Update(1.0f);
  EXPECT_EQ(light->GetLight()->Brightness, 1.0f);
  Entity* entity = light->lightEntity.Get();
  // The authored FadeOutTime of 1 plays no part here, as the state is finished once Release
  // returns. The entity pointer is taken first so that the last check does not need the handle to
  // resolve.
  light->Release();
  EXPECT_EQ(light->state, kEFS_Finished);
  EXPECT_TRUE(entity->IsDeleteQueued());
}

TEST_F(ProjectedLightEventTest, SetTransformAddsTheEventsPlaceToTheEffects) {
  EffectInstance* effect = Play("Fx/Gobo/Move", "Effect{SortedTimeline=[ProjectedLightEvent{Position=<0,3,0>;}];}",
                                1.0f, WORLD_FX, vec3(5, 0, 0));
  auto* light = FirstEvent<ProjectedLightEventInstance>(effect);
  light->Start();
  CoTransform* place = light->lightEntity.Get()->GetComponent<CoTransform>();
  EXPECT_EQ(place->GetWorldPosition().y, 0.0f) << "the first start sits on the effect's own transform";
  // Start leaves Position out; SetTransform adds it, giving (5,0,0) + (0,3,0) = (5,3,0).
  light->SetTransform(Transform{vec3(5, 0, 0), quat::Identity()});
  EXPECT_EQ(place->GetWorldPosition().x, 5.0f);
  EXPECT_EQ(place->GetWorldPosition().y, 3.0f);
}
