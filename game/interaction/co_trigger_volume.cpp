#include "game/interaction/co_trigger_volume.h"

#include <cmath>

#include "object/entity/co_transform.h"

RTTIType* CoTriggerVolume::GetStaticType() {
  return StaticTypeRecord<CoTriggerVolume>(&Component::GetStaticType, &ClassFactory<CoTriggerVolume>,
                                           &CoTriggerVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTriggerVolume::GetAttributes() { return Component::GetAttributes(); }

CoTriggerVolume::CoTriggerVolume() { Type = GetStaticType(); }

bool CoTriggerVolume::IsInside(Entity* entity) {
  CoTransform* other = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  return other != nullptr && ContainsPoint(other->GetWorldPosition());
}

bool CoTriggerVolume::ContainsPoint(const vec3& position) {
  Entity* self = GetOwner();
  CoTransform* volume = self != nullptr ? self->GetComponent<CoTransform>() : nullptr;
  if (volume == nullptr) return false;
  const vec3 offset =
      quat::Rotate(quat::Conjugate(volume->GetWorldRotation()), position - volume->GetWorldPosition());
  return std::fabs(offset.x) <= HalfExtents.x && std::fabs(offset.y) <= HalfExtents.y &&
         std::fabs(offset.z) <= HalfExtents.z;
}
