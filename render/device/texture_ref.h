// Texture: the resource type of textures as other subsystems name it in
// resource references (RsRef<Texture>, written "@" and the texture's name).
// Textures themselves are built on the graphics device, which registers
// the type "Texture" when it builds them; until then a reference to one
// reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class Texture;

KW_TYPE_NAME(Texture, "Texture");

template <>
struct RsTypeOf<Texture> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("Texture"); }
};
