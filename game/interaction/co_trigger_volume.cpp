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
  Entity* self = GetOwner();
  if (entity == nullptr || self == nullptr) return false;
  CoTransform* volume = self->GetComponent<CoTransform>();
  CoTransform* other = entity->GetComponent<CoTransform>();
  if (volume == nullptr || other == nullptr) return false;
  const vec3 offset = quat::Rotate(quat::Conjugate(volume->GetWorldRotation()),
                                   other->GetWorldPosition() - volume->GetWorldPosition());
  return std::fabs(offset.x) <= HalfExtents.x && std::fabs(offset.y) <= HalfExtents.y &&
         std::fabs(offset.z) <= HalfExtents.z;
}
