#include "render/environment/particle_system_instance.h"

#include <algorithm>

#include "core/random/random.h"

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

namespace {

ParticleUpdateWork g_updateWork = nullptr;

}  // namespace

void SetParticleUpdateWork(ParticleUpdateWork work) { g_updateWork = work; }

void UpdateEmitter(ParticleSystemInstance& instance, const ParticleSystemData*, f32 dt,
                   const ParticleRandomTable& random) {
  instance.lastDt = dt;
  instance.lastRandomStart = random.start;
  instance.updates.fetch_add(1, std::memory_order_relaxed);
  if (g_updateWork != nullptr) g_updateWork(instance, dt);
}

namespace {

f32 g_randomTable[Particles::kRandomTableSize] = {};
Array<Particles::CollisionTile> g_tileTable{kMEMTAG_Particle};

}  // namespace

f32 Particles::UnitBelowOne(u32 value) { return std::min(Random::ToUnit(value), 0.99999994f); }

void Particles::InitRandomTable() {
  Random& global = GlobalRandom(0);
  // Twice [0, 1) less one.
  for (f32& value : g_randomTable) value = UnitBelowOne(global.Next()) * 2.0f - 1.0f;
}

const f32* Particles::GetRandomTable() { return g_randomTable; }

void Particles::ClearTileTable() { g_tileTable.SetCount(0); }

void Particles::FillTileTable(s32 column, s32 row, s32 radius) {
  ClearTileTable();
  if (radius < 0) return;
  for (s32 r = row - radius; r <= row + radius; ++r)
    for (s32 c = column - radius; c <= column + radius; ++c) g_tileTable.PushBack({c, r});
}

const Array<Particles::CollisionTile>& Particles::GetTileTable() { return g_tileTable; }

void Particles::FreeTileTable() { g_tileTable.Free(); }
