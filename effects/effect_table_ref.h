// EffectTable: the resource type that maps a surface material to the
// effect played where something touches or hits it (RsRef<EffectTable>,
// named by impact settings and footsteps). effects/effect_table.h defines
// the table and registers the type "EffectTable"; code that only holds a
// reference includes this header, and until the type is registered a
// reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

struct EffectTable;

KW_TYPE_NAME(EffectTable, "EffectTable");

template <>
struct RsTypeOf<EffectTable> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("EffectTable"); }
};
