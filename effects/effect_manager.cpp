/*
 * Carries each playing effect from Play to deletion. Play enters an instance in the handle pool
 * and the active list, Update ticks that list, and Finish undoes the bookkeeping; the delete
 * itself happens where the list is walked, in Update or StopAll. The per-effect play count links
 * both ends: its first instance adds residency references and its last one releases them. Finish
 * must run once per instance, so its callers test for kEFS_Finished first.
 */
#include "effects/effect_manager.h"

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "render/scene/residency_manager.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {
EffectManager* g_effectManager = nullptr;
f32 g_effectsTimeScale = 1.0f;
}  // namespace

f32 GetEffectsTimeScale() { return g_effectsTimeScale; }
void SetEffectsTimeScale(f32 scale) { g_effectsTimeScale = scale; }

void EffectManager::ClearInstanceTable() {
  m_instanceTable.Clear();
  if (m_instanceTable.Capacity() < 4681) m_instanceTable.Rehash(8192);
}

void ClearEffectInstanceTable() {
  if (g_effectManager != nullptr) g_effectManager->ClearInstanceTable();
}

EffectManager* EffectManager::Get() { return g_effectManager; }

EffectManager* EffectManager::Create() {
  if (g_effectManager != nullptr) return nullptr;
  g_effectManager = new EffectManager;
  return g_effectManager;
}

void EffectManager::Destroy() {
  if (g_effectManager != nullptr) g_effectManager->LogSummary();
  // The global stays set while the destructor runs, so code reached from StopAll can still find
  // the manager through Get.
  delete g_effectManager;
  g_effectManager = nullptr;
}

void* EffectManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Effect); }

void EffectManager::operator delete(void* block) noexcept { MemDelete(block); }

EffectManager::EffectManager() = default;

EffectManager::~EffectManager() {
  // Must come first: finishing instances still uses the play counts, the active list and the pool
  // freed below.
  StopAll();
  m_playCounts.Clear();
  m_active.Free();
  m_taken.Free();
  m_pool.Slots().Free();
}

EffectInstance* EffectManager::Resolve(const PoolHandle& handle) const {
  // The cast below has no type check, so a handle into another pool has to be turned away here.
  if (handle.pool != &m_pool) return nullptr;
  return static_cast<EffectInstance*>(PoolHandle::Resolve(handle));
}

PoolHandle EffectManager::Play(RsRef<Effect> effect, const vec3& position, f32 scale, const quat& rotation,
                                s32 world, Entity* owner, s32 mask, f32 durationScale, bool startNow) {
  if (m_stoppingAll) {
    ++m_stats.refused;
    return PoolHandle();
  }
  const Effect* resource = effect.Get();
  if (resource == nullptr || resource->Timeline.Count() == 0) {
    ++m_stats.refused;
    return PoolHandle();
  }
  // Only the copy in old is used after this step, so a nested play that grows the table cannot
  // leave a stale count pointer behind.
  s32* count = m_playCounts.FindOrInsert(effect, 0);
  const s32 old = count != nullptr ? *count : 0;
  if (count != nullptr) *count = old + 1;
  EffectInstance* instance = new EffectInstance;
  if (instance == nullptr) return PoolHandle();
  const PoolHandle handle = PoolHandle::Of(m_pool, m_pool.Insert(instance));
  instance->SetHandle(handle);
  instance->Init(effect, mask, position, rotation, scale, world, owner, durationScale);
  if (startNow) instance->Start();
  m_active.PushBack(instance);
  ++m_stats.played;
  // Has to follow Init, which sets the clump. Three overlapping plays see old as 0, 1 and 2, so
  // just the first adds references.
  if (old == 0) ResidencyManager::AddRefs(instance->GetClump());
  return handle;
}

void EffectManager::FreeSlot(EffectInstance* instance) {
  const PoolHandle& handle = instance->GetHandle();
  // Stop may have freed the slot already and a newer instance may hold the index; removing by
  // index alone would then kill the newcomer's handle.
  if (handle.pool == &m_pool && PoolHandle::Resolve(handle) == instance) m_pool.Remove(handle.index);
}

void EffectManager::LogSummary() const {
  Log::Print(kLOGCHAN_2, kLOG_Info, "Effects: %llu played, %u live, %llu finished, %llu refused",
             static_cast<unsigned long long>(m_stats.played), m_active.Count(),
             static_cast<unsigned long long>(m_stats.finished), static_cast<unsigned long long>(m_stats.refused));
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (u32 i = 0; i < m_playCounts.Capacity(); ++i) {
    // Entries at zero stay in the table, so effects that have ended are listed too, with 0 live.
    if (!m_playCounts.IsUsed(i)) continue;
    const RsRef<Effect> effect = m_playCounts.KeyAt(i);
    const char* name =
        table != nullptr && effect.Row() < table->GetRowCount() ? table->GetResourceName(effect.Row()) : nullptr;
    Log::Print(kLOGCHAN_2, kLOG_Info, "Effects: %s has %d live", name != nullptr ? name : "(unnamed)",
               m_playCounts.ValueAt(i));
  }
}

s32 EffectManager::GetPlayCount(RsRef<Effect> effect) const {
  const s32* count = m_playCounts.Find(effect);
  return count != nullptr ? *count : 0;
}

void EffectManager::Finish(EffectInstance* instance) {
  FreeSlot(instance);
  if (s32* count = m_playCounts.Find(instance->GetEffect())) {
    const s32 old = *count;
    *count = old - 1;
    // Comes before ReleaseResources, which drops the clump. With two live instances the first
    // Finish sees old as 2 and keeps the residency, the second sees 1 and releases it.
    if (old == 1) ResidencyManager::ReleaseRefs(instance->GetClump());
  }
  instance->ReleaseResources();
  ++m_stats.finished;
}

void EffectManager::Stop(const PoolHandle& handle, bool release) {
  EffectInstance* instance = Resolve(handle);
  if (instance == nullptr) return;
  // The instance itself is not deleted here, because the active list, or an Update now walking it,
  // still points to it.
  FreeSlot(instance);
  if (release)
    instance->Release();
  else if (instance->GetState() != kEFS_Finished)
    Finish(instance);
}

void EffectManager::Update(f32 dt) {
  m_lastUpdateStep = dt;
  // Effects played meanwhile land in the fresh list and wait a tick.
  Array<EffectInstance*> taken = static_cast<Array<EffectInstance*>&&>(m_active);
  m_active = static_cast<Array<EffectInstance*>&&>(m_taken);
  m_active.SetCount(0);
  m_active.Reserve(taken.Count());
  for (EffectInstance* instance : taken) {
    if (instance->Update(dt)) {
      // An instance ended by Stop is already finished; finishing it again would lower the play
      // count twice and could release the residency under another live instance.
      if (instance->GetState() != kEFS_Finished) Finish(instance);
      delete instance;
    } else {
      // If A and B are walked and A's update plays C, the next order is C, A, B.
      m_active.PushBack(instance);
    }
  }
  taken.SetCount(0);
  m_taken = static_cast<Array<EffectInstance*>&&>(taken);
}

void EffectManager::StopAll() {
  m_stoppingAll = true;
  // Events ended here may play or stop effects: walk by index over what
  // the list holds now.
  for (u32 i = 0; i < m_active.Count(); ++i) {
    EffectInstance* instance = m_active[i];
    if (instance->GetState() != kEFS_Finished) Finish(instance);
    delete instance;
    m_active[i] = nullptr;
  }
  m_active.SetCount(0);
  m_stoppingAll = false;
}
