// The navigation resource types that level and tile data name by handle:
// the path data of one terrain tile ("PathTileData") and the level's
// navigation graph ("NavigationSystemGraph"), looked up by name.
// Navigation registers the types when it builds them; until then a
// reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while a
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class PathTileData;
class NavigationSystemGraph;

KW_TYPE_NAME(PathTileData, "PathTileData");
KW_TYPE_NAME(NavigationSystemGraph, "NavigationSystemGraph");

template <>
struct RsTypeOf<PathTileData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("PathTileData"); }
};
template <>
struct RsTypeOf<NavigationSystemGraph> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("NavigationSystemGraph"); }
};
