/*
 * Bends the clock of several simulation worlds for the length of an event. StartWith decides once,
 * from the camera's distance, whether the event runs at all; after that each UpdateWith multiplies
 * a distance weight by a time weight and blends between normal speed and the event's scale. Start
 * and Update only fetch the main camera and hand over to those two. Every write goes through
 * SetEffectWorldsTimeScale, which holds the one list of affected worlds.
 */
#include "effects/events/time_event.h"

#include <algorithm>
#include <cmath>

#include "effects/post_event.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"

namespace {

constexpr f32 kTimeEventRangeEpsilon = 0.00001f;

void TimeEventTable(Array<Attribute*>& list) {
  using C = TimeEvent;
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, TimeScale), "TimeScale");
  AddReferenceAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, Distance), "Distance");
}

}  // namespace

void SetEffectWorldsTimeScale(f32 scale) {
  // A world's clock runs on the product of its multiplier and the frame
  // time: a scale that is no finite number would stop it for good, a
  // negative one would run it backwards into a debt it pays off after the
  // event. Data that asks for either gets normal speed or a standstill.
  if (!std::isfinite(scale)) scale = 1.0f;
  // Comes after the finite test, so minus infinity has already become 1 and only finite negative
  // values turn into a standstill.
  if (scale < 0.0f) scale = 0.0f;
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr) return;
  for (s32 index : {WORLD_Game, WORLD_FX, WORLD_Anvilworks})
    if (SimWorld* world = simulation->GetWorld(index)) world->RequestTimeMultiplier(scale);
}

// --- TimeEvent -------------------------------------------------------------------------------

RTTIType* TimeEvent::GetStaticType() {
  return StaticTypeRecord<TimeEvent>(&Event::GetStaticType, &ClassFactory<TimeEvent>, &TimeEvent::GetAttributes,
                                     kMEMTAG_Object);
}

Array<Attribute*>* TimeEvent::GetAttributes() { return ClassAttributeList<TimeEvent, Event>(&TimeEventTable); }

TimeEvent::TimeEvent() { Type = GetStaticType(); }

EventInstance* TimeEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                         f32, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Time) == 0) return nullptr;
  const f32 scale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  return new TimeEventInstance(*this, scale, transform, owner, effect, index, world);
}

// --- TimeEventInstance -------------------------------------------------------------------------

RTTIType* TimeEventInstance::GetStaticType() {
  return StaticTypeRecord<TimeEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                             kMEMTAG_Effect);
}

// The event is held by reference and must outlive the instance: SetTransform reads its position
// and orientation at each call, while the numbers are copied here. Only the duration is scaled:
// with Duration 4, FadeOutTime 1 and a scale of 0.5 the event lasts 2 seconds and still fades out
// over 1.
TimeEventInstance::TimeEventInstance(const TimeEvent& event, f32 durationScale, const Transform& transform_,
                                     Entity* owner_, const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_),
      m_event(event),
      m_duration(event.Duration * durationScale),
      m_fadeIn(event.FadeInTime),
      m_fadeOut(event.FadeOutTime),
      m_timeScale(event.TimeScale),
      m_distance(event.Distance),
      m_distanceTest(event.Distance.min > 0.0f) {
  Type = GetStaticType();
  SetTransform(transform_);
}

TimeEventInstance::~TimeEventInstance() {
  SetEffectWorldsTimeScale(1.0f);
  m_state = kEFS_Finished;
}

void TimeEventInstance::SetTransform(const Transform& value) {
  transform = Transform::Combine(value, Transform{m_event.Position, m_event.Orientation});
}

f32 TimeEventInstance::TimeWeight() const {
  const f32 e = m_elapsed;
  if (e < m_fadeIn) return e / m_fadeIn;
  // With a duration of 4 and a fade-out of 2, elapsed 3 gives (4 - 3) / 2 = 0.5.
  if (e > m_duration - m_fadeOut) return m_fadeOut >= kTimeEventRangeEpsilon ? (m_duration - e) / m_fadeOut : 0.0f;
  return 1.0f;
}

f32 TimeEventInstance::DistanceWeight(const PostEventCamera* camera) const {
  if (!m_distanceTest || camera == nullptr) return 1.0f;
  // With Distance 10 to 30, a camera 15 away gives h = 5 / 20, about 0.25, and a weight of 0.75.
  // The epsilon keeps the divisor above zero when min equals max.
  const f32 h = ((camera->position - transform.position).Length() - m_distance.min) /
                (m_distance.max - m_distance.min + kTimeEventRangeEpsilon);
  return h > 0.0f ? 1.0f - std::min(h, 1.0f) : 1.0f;
}

void TimeEventInstance::Start() {
  PostEventCamera camera;
  StartWith(GetPostEventCamera(camera) ? &camera : nullptr);
}

s32 TimeEventInstance::Update(f32 dt) {
  if (m_state != kEFS_Playing) return m_state;
  PostEventCamera camera;
  return UpdateWith(dt, GetPostEventCamera(camera) ? &camera : nullptr);
}

s32 TimeEventInstance::StartWith(const PostEventCamera* camera) {
  const f32 far = m_distance.max;
  // Compares squares to spare the root. The test is not repeated: once ended, UpdateWith returns
  // at once even if the camera comes close later.
  if (m_distanceTest && camera != nullptr && (camera->position - transform.position).LengthSquared() >= far * far)
    return m_state = kEFS_Finished;
  return m_state = kEFS_Playing;
}

s32 TimeEventInstance::UpdateWith(f32 dt, const PostEventCamera* camera) {
  if (m_state != kEFS_Playing) return m_state;
  if (m_elapsed <= m_duration) {
    // With TimeScale 0.25 and a = 0.5 the worlds run at 0.125 + 0.5 = 0.625.
    const f32 a = DistanceWeight(camera) * TimeWeight();
    SetEffectWorldsTimeScale(m_timeScale * a + (1.0f - a));
  } else {
    SetEffectWorldsTimeScale(1.0f);
    m_state = kEFS_Finished;
  }
  // Time is added after the weight is used, so the first update works with elapsed 0 and even an
  // event of zero duration applies for one update.
  m_elapsed += dt;
  return m_state;
}

void TimeEventInstance::Stop() {
  SetEffectWorldsTimeScale(1.0f);
  m_state = kEFS_Finished;
}
