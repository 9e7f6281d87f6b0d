#include "effects/effect_manager.h"

#include "core/memory/memory.h"

namespace {
EffectManager* g_effectManager = nullptr;
}  // namespace

EffectManager* EffectManager::Get() { return g_effectManager; }

void* EffectManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Effect); }

void EffectManager::operator delete(void* block) noexcept { MemDelete(block); }

EffectManager* CreateEffectManager() {
  if (g_effectManager != nullptr) return nullptr;
  g_effectManager = new EffectManager;
  return g_effectManager;
}

void DestroyEffectManager() {
  delete g_effectManager;
  g_effectManager = nullptr;
}
