/*
 * Plays a cue as one event of an effect and follows the sound through its weak handle until it is
 * gone. CreateInstance builds a running copy when the mask allows sounds; Start launches the cue,
 * and each Update resolves the handle afresh to move the sound and to notice its end. The copy
 * looks its cue up through the event each time instead of keeping a pointer to it. Stop can be
 * followed by another Start, while Release leaves the copy finished.
 */
#include "effects/events/sound_event.h"

#include "audio/audio_system.h"
#include "audio/sound_instance.h"
#include "core/math/spline.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

namespace {

void SoundEventTable(Array<Attribute*>& list) {
  using C = SoundEvent;
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, Cue), "SoundCue");
}

}  // namespace

RTTIType* SoundEvent::GetStaticType() {
  return StaticTypeRecord<SoundEvent>(&Event::GetStaticType, &ClassFactory<SoundEvent>, &SoundEvent::GetAttributes,
                                      kMEMTAG_Object);
}

Array<Attribute*>* SoundEvent::GetAttributes() { return ClassAttributeList<SoundEvent, Event>(&SoundEventTable); }

EventInstance* SoundEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                          f32, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Sound) == 0) return nullptr;
  return new SoundEventInstance(transform, owner, effect, index, world);
}

RTTIType* SoundEventInstance::GetStaticType() {
  return StaticTypeRecord<SoundEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                              kMEMTAG_Effect);
}

SoundEventInstance::SoundEventInstance(const Transform& transform_, Entity* owner_, const EffectInstance* effect_,
                                       s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

SoundEventInstance::~SoundEventInstance() {
  if (SoundInstance* playing = SoundInstance::Resolve(sound)) SoundInstance::Stop(playing, false);
}

SoundCue* SoundEventInstance::FindCue() const {
  auto* event = static_cast<SoundEvent*>(GetEvent());
  return event != nullptr ? &event->Cue : nullptr;
}

void SoundEventInstance::Start() {
  if (SoundCue* cue = FindCue())
    PlaySoundEventAt(transform.position, *cue, sound, world, false);
  else
    sound = PoolHandle();
  // Playing is set even when no sound came of it: the next Update finds that the handle does not
  // resolve and finishes the copy.
  state = kEFS_Playing;
}

void SoundEventInstance::Stop() {
  if (SoundInstance* playing = SoundInstance::Resolve(sound)) SoundInstance::Stop(playing, false);
  state = kEFS_Stopped;
}

void SoundEventInstance::Release() {
  if (state == kEFS_Releasing || state == kEFS_Finished) return;
  spline = nullptr;
  // Stop writes kEFS_Stopped, so the finished state has to be written after it; the other way
  // round the copy would linger as stopped.
  Stop();
  state = kEFS_Finished;
}

void SoundEventInstance::SetTransform(const Transform& value) {
  const Event* event = GetEvent();
  transform = event != nullptr ? Transform::Combine(value, Transform{event->Position, event->Orientation}) : value;
}

bool SoundEventInstance::IsLive() {
  SoundCue* cue = FindCue();
  return cue != nullptr && SoundCue::Resolve(*cue);
}

s32 SoundEventInstance::Update(f32) {
  if (spline != nullptr) {
    vec3 listener(0.0f, 0.0f, 0.0f);
    GetListenerFrame(nullptr, nullptr, nullptr, &listener);
    vec3 closest = transform.position;
    // Only a result of zero or more moves the copy; a negative one keeps the current position.
    if (spline->FindClosestPoint(listener, closest) >= 0) transform.position = closest;
  }
  // Resolved after the spline step so that the sound gets this tick's position; the same result
  // decides below whether playing has ended.
  SoundInstance* playing = SoundInstance::Resolve(sound);
  if (playing != nullptr) SoundInstance::SetPosition(playing, transform.position);
  if (state == kEFS_Playing) {
    if (playing == nullptr) state = kEFS_Finished;
  } else if (state == kEFS_Stopped || state == kEFS_Waiting) {
    if (!IsLive()) state = kEFS_Finished;
  }
  return state;
}
