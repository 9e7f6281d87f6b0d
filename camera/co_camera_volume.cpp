/*
 * Supplies the reflection data of the box volume: its type record, the list of its three
 * attributes, a constructor that sets the default box, and a start-up call that registers the enum
 * value's name.
 */
#include "camera/co_camera_volume.h"

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

RTTIType* CoCameraVolume::GetStaticType() {
  return StaticTypeRecord<CoCameraVolume>(&Component::GetStaticType, &ClassFactory<CoCameraVolume>,
                                          &CoCameraVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoCameraVolume::GetAttributes() {
  return ClassAttributeList<CoCameraVolume, Component>([](Array<Attribute*>& list) {
    using C = CoCameraVolume;
    AddReferenceAttribute<OrientedBox3>(list, KW_ATTRIBUTE_OFFSET(C, OBB), "OBB");
    AddReferenceAttribute<CameraVolumeType>(list, KW_ATTRIBUTE_OFFSET(C, VolumeType), "VolumeType");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Active), "Active");
  });
}

CoCameraVolume::CoCameraVolume() {
  // The record is set per instance, so that code holding a plain Component can tell what it is.
  Type = GetStaticType();
  OBB.transform = mat4::Identity();
  OBB.halfExtents = vec3(0.5f, 0.5f, 0.5f);
}

void RegisterCameraVolumeTypes() {
  // Later calls return here, so the enum name is registered once.
  static bool registered = false;
  if (registered) return;
  registered = true;
  EnumRegistry::Register(EnumKeyOf<CameraVolumeType>(), "kCVT_TargetBarrier", kCVT_TargetBarrier);
  CoCameraVolume::GetStaticType();
}
