// MeshSet: the resource type of mesh sets as placements name them
// (RsRef<MeshSet>). Mesh sets are built by the scene's render resources,
// which register the type "MeshSet"; until then a reference reads as the
// invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class MeshSet;
KW_TYPE_NAME(MeshSet, "MeshSet");

template <>
struct RsTypeOf<MeshSet> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("MeshSet"); }
};
