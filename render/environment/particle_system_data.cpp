#include "render/environment/particle_system_data.h"

#include <algorithm>

namespace {
ParticleSystemRef::Resolver g_resolver = nullptr;
}  // namespace

ParticleSystemData::ParticleSystemData(const ParticleSystemData& source) {
  std::copy(source.values, source.values + kValueWords, values);
}

ParticleSystemData* ParticleSystemRef::Get(RsRef<ParticleSystemData> reference) {
  if (!reference.IsValid() || g_resolver == nullptr) return nullptr;
  return g_resolver(reference);
}

void ParticleSystemRef::SetResolver(Resolver resolver) { g_resolver = resolver; }
