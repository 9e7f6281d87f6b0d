// Non-finite times and rates are kept as authored and never hang an
// update or spawn without end.
#include <gtest/gtest.h>

#include <string>

#include "effects/events/light_event.h"
#include "effects/events/mesh_event.h"
#include "effects/events/projected_light_event.h"
#include "effects/events/rigid_body_event.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "tests/effects/events/event_world.h"

namespace {

using NonFiniteEventTest = EventWorldTest;

}  // namespace

// A NaN compares false with any number and an infinite duration is never reached, so an instance
// may go on playing. The test asks that 60 steps of 1/30 s return with one of the three listed
// states, and that Release and one further update return too.
TEST_F(NonFiniteEventTest, EventsWithNonFiniteTimesUpdateAndStayBounded) {
  const char* const events[] = {
      "LightEvent{Duration=nan;FadeInTime=inf;FadeOutTime=nan;}",
      "LightEvent{Duration=inf;FadeOutTime=inf;}",
      "MeshEvent{Lifetime=nan;EventLifetime=inf;FadeInTime=nan;FadeOutTime=inf;}",
      "MeshEvent{Lifetime=inf;EventLifetime=nan;}",
      "ProjectedLightEvent{Duration=nan;FadeInTime=inf;}",
      "ProjectedLightEvent{Duration=inf;FadeOutTime=nan;}",
  };
  int n = 0;
  for (const char* event : events) {
    EffectInstance* effect =
        Play("Fx/NonFinite/" + std::to_string(n++), std::string("Effect{SortedTimeline=[") + event + "];}");
    ASSERT_NE(effect, nullptr) << event;
    EventInstance* instance = effect->GetEventInstance(0);
    ASSERT_NE(instance, nullptr) << event;
    instance->Start();
    for (int i = 0; i < 60; ++i) {
      const s32 state = instance->Update(1.0f / 30);
      ASSERT_TRUE(state == kEFS_Playing || state == kEFS_Releasing || state == kEFS_Finished) << event;
    }
    instance->Release();
    instance->Update(1.0f / 30);
  }

  const RsTypeDescriptor* type = RsTypeOf<RigidBodyEventData>::Descriptor();
  // The divisions make infinity and NaN in IEEE arithmetic. 3e9 is finite but above the largest
  // signed 32-bit integer, 2147483647, so it also tries the range of an integer count.
  const struct {
    f32 rate;
    f32 eventLifetime;
  } rates[] = {{1.0f / 0.0f, 0.0f}, {1.0f / 0.0f, 1.0f}, {0.0f / 0.0f, -1.0f}, {3.0e9f, 0.0f}, {-4.0f, 0.0f}};
  for (const auto& r : rates) {
    // The record is built through its type's manager and entered in the instance table, because
    // the effect text below names no data.
    auto* data = static_cast<RigidBodyEventData*>(type->Manager->CreateObject(type));
    data->SpawnRate = r.rate;
    data->EventLifetime = r.eventLifetime;
    const RsRef<RigidBodyEventData> handle(
        RsRef<RigidBodyEventData>::FromRow(Rs_InstanceMgr::Get()->AddExternalInstance(type, data)));
    EffectInstance* effect = Play("Fx/NonFinite/" + std::to_string(n++), "Effect{SortedTimeline=[RigidBodyEvent{}];}");
    auto* debris = FirstEvent<RigidBodyEventInstance>(effect);
    ASSERT_NE(debris, nullptr);
    // Put in place before Start, so that the instance starts with the rate and lifetime under
    // test.
    debris->data = handle;
    debris->Start();
    for (int i = 0; i < 60; ++i) debris->Update(1.0f / 30);
    EXPECT_EQ(debris->debris.Count(), 0u) << r.rate;
  }
}
