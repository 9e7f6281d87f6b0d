// Effect: the resource type of effects as placements name them
// (RsRef<Effect>). The effect system registers the type "Effect" when it
// builds effect resources; until then a reference reads as the invalid
// handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class Effect;

KW_TYPE_NAME(Effect, "Effect");

template <>
struct RsTypeOf<Effect> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("Effect"); }
};
