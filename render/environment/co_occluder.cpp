#include "render/environment/co_occluder.h"

#include <cstring>

RTTIType* CoOccluder::GetStaticType() {
  return StaticTypeRecord<CoOccluder>(&Component::GetStaticType, &ClassFactory<CoOccluder>,
                                      &CoOccluder::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoOccluder::GetAttributes() { return Component::GetAttributes(); }

namespace {
OccluderRegistry* g_occluderRegistry = nullptr;
}  // namespace

void SetOccluderRegistry(OccluderRegistry* registry) { g_occluderRegistry = registry; }

CoOccluder::CoOccluder() { Type = GetStaticType(); }

void CoOccluder::OnAttached() {
  Component::OnAttached();
  if (g_occluderRegistry != nullptr) g_occluderRegistry->AddOccluder(this);
}

void CoOccluder::OnDetached() {
  if (g_occluderRegistry != nullptr) g_occluderRegistry->RemoveOccluder(this);
  Component::OnDetached();
}

void CoOccluder::SetBox(const f32 matrix[16], const f32 halfExtents[3]) {
  std::memcpy(OBB, matrix, sizeof(OBB));
  std::memcpy(HalfExtents, halfExtents, sizeof(HalfExtents));
}
