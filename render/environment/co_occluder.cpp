#include "render/environment/co_occluder.h"

#include <cstring>

RTTIType* CoOccluder::GetStaticType() {
  return StaticTypeRecord<CoOccluder>(&Component::GetStaticType, &ClassFactory<CoOccluder>,
                                      &CoOccluder::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoOccluder::GetAttributes() { return Component::GetAttributes(); }

CoOccluder::CoOccluder() { Type = GetStaticType(); }

void CoOccluder::SetBox(const f32 matrix[16], const f32 halfExtents[3]) {
  std::memcpy(OBB, matrix, sizeof(OBB));
  std::memcpy(HalfExtents, halfExtents, sizeof(HalfExtents));
}
