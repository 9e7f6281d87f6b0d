#include "effects/effect_manager.h"

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "effects/effect_instance.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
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

void* EffectManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Effect); }

void EffectManager::operator delete(void* block) noexcept { MemDelete(block); }

EffectManager::EffectManager() = default;

EffectManager::~EffectManager() {
  StopAll();
  m_instances.Free();
}

EffectInstance* EffectManager::StartInstance(PoolHandle& out, RsRef<Effect> effect, const vec3& position, f32 scale,
                                             const quat& rotation, s32 worldId, Entity* owner) {
  out = PoolHandle();
  EffectInstance* instance = new EffectInstance;
  if (instance == nullptr) return nullptr;
  instance->effect = effect;
  instance->position = position;
  instance->orientation = rotation;
  instance->scale = scale;
  instance->worldIndex = worldId;
  instance->owner = owner;
  instance->oneShot = m_nextOneShot;
  m_nextOneShot = false;
  instance->slot = m_pool.Insert(instance);
  m_instances.PushBack(instance);
  out = PoolHandle::Of(m_pool, instance->slot);
  // Nothing draws yet: the run's output shows which effects would.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const char* name =
      table != nullptr && effect.Row() < table->GetRowCount() ? table->GetResourceName(effect.Row()) : nullptr;
  Log::Print(kLOGCHAN_2, kLOG_Info, "effect: %s started in world %d at (%.2f, %.2f, %.2f)",
             name != nullptr && name[0] != '\0' ? name : "(unnamed)", worldId, position.x, position.y, position.z);
  return instance;
}

EffectInstance* EffectManager::Resolve(const PoolHandle& handle) const {
  if (handle.pool != &m_pool) return nullptr;
  return static_cast<EffectInstance*>(PoolHandle::Resolve(handle));
}

void EffectManager::Destroy(EffectInstance* instance) {
  if (instance->slot >= 0) m_pool.Remove(instance->slot);
  m_instances.RemoveValueSwap(instance);
  delete instance;
}

void EffectManager::StopInstance(const PoolHandle& handle, bool release) {
  EffectInstance* instance = Resolve(handle);
  if (instance == nullptr) return;
  if (!release) {
    Destroy(instance);
    return;
  }
  EffectInstance::Release(instance);
  m_pool.Remove(instance->slot);
  instance->slot = -1;
}

void EffectManager::EndInstance(const PoolHandle& handle) {
  if (EffectInstance* instance = Resolve(handle)) Destroy(instance);
}

void EffectManager::Update(f32 dt) {
  m_lastUpdateStep = dt;
  for (u32 i = m_instances.Count(); i-- > 0;) {
    EffectInstance* instance = m_instances[i];
    instance->age += dt;
    if (instance->released || (instance->oneShot && instance->age >= kOneShotSeconds)) {
      Destroy(instance);
      continue;
    }
    Entity* followed = instance->attachedTo.Get();
    if (CoTransform* transform = followed != nullptr ? followed->GetComponent<CoTransform>() : nullptr) {
      const vec3 position = transform->GetWorldPosition();
      const quat rotation = transform->GetWorldRotation();
      if (!(position == instance->position) || !(rotation == instance->orientation))
        EffectInstance::SetTransform(instance, position, rotation);
    }
    // The events see a new placement only when someone moved the instance.
    if (instance->transformVersion != instance->seenTransformVersion) {
      instance->seenTransformVersion = instance->transformVersion;
      ++instance->placementsPassed;
    }
  }
}

void EffectManager::StopAll() {
  while (m_instances.Count() > 0) Destroy(m_instances.Back());
}

EffectManager* CreateEffectManager() {
  if (g_effectManager != nullptr) return nullptr;
  g_effectManager = new EffectManager;
  return g_effectManager;
}

void DestroyEffectManager() {
  delete g_effectManager;
  g_effectManager = nullptr;
}
