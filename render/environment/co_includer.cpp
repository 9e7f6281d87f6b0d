/*
 * Gives the includer its reflection record, its starting box and its world-space box, and reports
 * it to one shared registry. Attach and detach each read the registry pointer at that moment, so
 * the registry has to be installed before components attach.
 */
#include "render/environment/co_includer.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

RTTIType* CoIncluder::GetStaticType() {
  return StaticTypeRecord<CoIncluder>(&Component::GetStaticType, &ClassFactory<CoIncluder>,
                                      &CoIncluder::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoIncluder::GetAttributes() {
  return ClassAttributeList<CoIncluder, Component>([](Array<Attribute*>& list) {
    using C = CoIncluder;
    AddReferenceAttribute<OrientedBox3>(list, KW_ATTRIBUTE_OFFSET(C, OBB), "OBB");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Active), "Active");
  });
}

namespace {
IncluderRegistry* g_includerRegistry = nullptr;
}  // namespace

void SetIncluderRegistry(IncluderRegistry* registry) { g_includerRegistry = registry; }

CoIncluder::CoIncluder() {
  Type = GetStaticType();
  OBB.transform = mat4::Identity();
  OBB.halfExtents = vec3(0.5f, 0.5f, 0.5f);
}

void CoIncluder::OnAttached() {
  Component::OnAttached();
  if (g_includerRegistry != nullptr) g_includerRegistry->AddIncluder(this);
}

void CoIncluder::OnDetached() {
  if (g_includerRegistry != nullptr) g_includerRegistry->RemoveIncluder(this);
  Component::OnDetached();
}

Box3 CoIncluder::WorldBox(const mat4& entityWorld) const {
  // Row vectors: the box's own matrix acts first, then the entity's. A default box centred at x =
  // 2 on an unrotated entity at x = 10 spans 11.5 to 12.5.
  return Box3(Box3(-OBB.halfExtents, OBB.halfExtents), OBB.transform * entityWorld);
}
