// CameraSettings: a level's camera settings resource ("CameraSettings") as
// level data names it (RsRef<CameraSettings>), looked up by name. The
// camera registers the type when it reads settings; until then a reference
// reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class CameraSettings;

KW_TYPE_NAME(CameraSettings, "CameraSettings");

template <>
struct RsTypeOf<CameraSettings> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("CameraSettings"); }
};
