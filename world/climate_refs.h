// The climate resources a level names by handle: its climate ("Climate")
// and its default audio environment ("AudioEnvironment"), looked up by
// name. The climate code registers the types when it reads them; until then
// a reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while a type
// is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class Climate;
class AudioEnvironment;

KW_TYPE_NAME(Climate, "Climate");
KW_TYPE_NAME(AudioEnvironment, "AudioEnvironment");

template <>
struct RsTypeOf<Climate> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("Climate"); }
};
template <>
struct RsTypeOf<AudioEnvironment> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("AudioEnvironment"); }
};
