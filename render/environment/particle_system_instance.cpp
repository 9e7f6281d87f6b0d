#include "render/environment/particle_system_instance.h"

void ParticleSystemInstance::Init(RsRef<ParticleSystemData> reference, const mat4& at) {
  data = reference;
  transform = at;
  previousTransform = at;
  state = 1;
}

bool ParticleSystemInstance::NeedsUpdate(const vec3&, f32) { return wantsUpdate; }

bool ParticleSystemInstance::RequestRender(const vec3&) {
  renderRequests.fetch_add(1, std::memory_order_relaxed);
  return drawn && (flags & kFlagNotDrawn) == 0;
}

void ParticleSystemInstance::AddRenderSnapshot(SceneFrame&) { ++snapshots; }

void ParticleSystemInstance::StorePreviousTransform() {
  previousBounds = bounds;
  previousTransform = transform;
}

void ParticleSystemInstance::Release() { released = true; }

void UpdateEmitter(ParticleSystemInstance& instance, const ParticleSystemData*, f32 dt,
                   const ParticleRandomTable& random) {
  instance.lastDt = dt;
  instance.lastRandomStart = random.start;
  instance.updates.fetch_add(1, std::memory_order_relaxed);
}
