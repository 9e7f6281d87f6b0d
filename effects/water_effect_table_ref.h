// WaterEffectTable: the resource type a physics component names for the
// effects it plays in water ("WaterEffects", RsRef<WaterEffectTable>). The
// effect system registers the type "WaterEffectTable" when it builds the
// table's resources; until then a reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class WaterEffectTable;

KW_TYPE_NAME(WaterEffectTable, "WaterEffectTable");

template <>
struct RsTypeOf<WaterEffectTable> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("WaterEffectTable"); }
};
