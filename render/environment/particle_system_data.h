// ParticleSystemData: the data record of one particle system, as the scene
// frame copies it once per frame for the render thread.
//
// The particle layer is not built yet: the record carries its three
// texture references and an opaque block of values, and the resolver that
// turns a reference into loaded data is installed by whoever owns the
// particle resources (none yet: every reference resolves to null).
//
// Ownership: loaded records belong to their resource owner; frame copies
// live in frame memory and are destroyed with the frame. Threads: the game
// thread. Failures: an unresolvable reference gives null.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"

class Texture;

struct ParticleSystemData {
  static constexpr u32 kValueWords = 256;

  ParticleSystemData() = default;
  // Copies the values; the copy's three texture references stay empty
  // (-16): the frame never holds textures through a copy.
  ParticleSystemData(const ParticleSystemData& source);
  ParticleSystemData& operator=(const ParticleSystemData&) = delete;

  RsRef<Texture> textures[3];
  u32 values[kValueWords] = {};
};

namespace ParticleSystemRef {
using Resolver = ParticleSystemData* (*)(RsRef<ParticleSystemData> reference);
// The loaded data of a reference (blocking), null for an invalid one or
// without a resolver.
ParticleSystemData* Get(RsRef<ParticleSystemData> reference);
void SetResolver(Resolver resolver);
}  // namespace ParticleSystemRef
