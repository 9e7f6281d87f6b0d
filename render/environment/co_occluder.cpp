/*
 * Holds an oriented box with two flags for what it hides, exposes them through reflection and
 * reports the component to a shared registry while it is attached. The registry receives the
 * component's pointer, not its box.
 */
#include "render/environment/co_occluder.h"

#include <cstring>

#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

RTTIType* CoOccluder::GetStaticType() {
  return StaticTypeRecord<CoOccluder>(&Component::GetStaticType, &ClassFactory<CoOccluder>,
                                      &CoOccluder::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoOccluder::GetAttributes() {
  return ClassAttributeList<CoOccluder, Component>([](Array<Attribute*>& list) {
    using C = CoOccluder;
    AddReferenceAttribute<OrientedBox3>(list, KW_ATTRIBUTE_OFFSET(C, OBB), "OBB");
    if (Attribute* objects = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ObjectOccluder), "ObjectOccluder")) {
      objects->SetDescription("Defines if the object should occlude objects behind it, from the camera's perspective");
      // Repeats the member initialiser in the class; the two have to change together or the
      // declared default no longer matches a new component.
      objects->Default = Any::From<bool>(true);
    }
    if (Attribute* shadows = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ShadowOccluder), "ShadowOccluder")) {
      shadows->SetDescription(
          "Defines if the object should occlude shadow casters behind it, from the sun's perspective");
      shadows->Default = Any::From<bool>(false);
    }
  });
}

namespace {
OccluderRegistry* g_occluderRegistry = nullptr;
}  // namespace

// Set this before occluders attach: an earlier one is not added afterwards, since the pointer is
// consulted only at attach and detach.
void SetOccluderRegistry(OccluderRegistry* registry) { g_occluderRegistry = registry; }

CoOccluder::CoOccluder() {
  Type = GetStaticType();
  OBB.transform = mat4::Identity();
  OBB.halfExtents = vec3(0.5f, 0.5f, 0.5f);
}

void CoOccluder::OnAttached() {
  Component::OnAttached();
  if (g_occluderRegistry != nullptr) g_occluderRegistry->AddOccluder(this);
}

void CoOccluder::OnDetached() {
  if (g_occluderRegistry != nullptr) g_occluderRegistry->RemoveOccluder(this);
  Component::OnDetached();
}

void CoOccluder::SetBox(const f32 matrix[16], const f32 halfExtents[3]) {
  // Copies 16 consecutive floats in the matrix's own row order, so the centre belongs in elements
  // 12 to 14. Both pointers are read without a null check. The extents are halves: 2 makes a side
  // 4 long.
  std::memcpy(&OBB.transform.m[0][0], matrix, sizeof(f32) * 16);
  OBB.halfExtents = vec3(halfExtents[0], halfExtents[1], halfExtents[2]);
}
