/*
 * Turns a timeline entry into a single camera shake. CreateInstance gives each play its own copy
 * of the shake data with stretched durations, and Start passes that copy to ShakeAllCameras and
 * marks the instance finished, which its next Update reports.
 */
#include "effects/events/camera_shake_event.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"

namespace {

void CameraShakeEventTable(Array<Attribute*>& list) {
  using C = CameraShakeEvent;
  if (Attribute* shake = AddReferenceAttribute<CameraShakeData>(list, KW_ATTRIBUTE_OFFSET(C, CameraShake),
                                                                "CameraShake"))
    shake->SetDescription("Struct desribing the camera shake");
}

}  // namespace

RTTIType* CameraShakeEvent::GetStaticType() {
  return StaticTypeRecord<CameraShakeEvent>(&Event::GetStaticType, &ClassFactory<CameraShakeEvent>,
                                            &CameraShakeEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CameraShakeEvent::GetAttributes() {
  return ClassAttributeList<CameraShakeEvent, Event>(&CameraShakeEventTable);
}

EventInstance* CameraShakeEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask,
                                                const Transform& transform, f32, s32 world, Entity* owner) {
  // A mask of -1 has every bit set and passes; a mask of 2 lacks bit 0x1 and gives null.
  if ((u32(mask) & kEVK_CameraShake) == 0) return nullptr;
  auto* instance = new CameraShakeEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  CameraShakeData::Assign(CameraShake, instance->shake);
  const f32 scale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  // Scales the copy, since the event is shared by all plays: a duration of 2 at scale 1.5 becomes
  // 3 each time, not 3 and then 4.5.
  instance->shake.Duration *= scale;
  instance->shake.ControllerRumble.Duration *= scale;
  return instance;
}

RTTIType* CameraShakeEventInstance::GetStaticType() {
  // No factory is given: the constructor needs arguments, which CreateInstance supplies.
  return StaticTypeRecord<CameraShakeEventInstance>(&EventInstance::GetStaticType, nullptr,
                                                    &RTTIObject::GetAttributes, kMEMTAG_Effect);
}

CameraShakeEventInstance::CameraShakeEventInstance(const Transform& transform_, Entity* owner_,
                                                   const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

void CameraShakeEventInstance::Start() {
  // Uses the position last set, so movement before the start counts and later movement does not.
  ShakeAllCameras(transform.position, shake);
  state = kEFS_Finished;
}
