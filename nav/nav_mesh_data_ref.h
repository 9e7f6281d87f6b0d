// NavMeshData: the navigation-mesh resource type ("NavMeshData", extension
// "NvMsh") as placements name it (RsRef<NavMeshData>), looked up by name.
// Navigation registers the type when it builds meshes; until then a
// reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "resource/types/rs_descriptor_registry.h"

class NavMeshData;

template <>
struct RsTypeOf<NavMeshData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("NavMeshData"); }
};
