/*
 * Holds the one global ClimateManager, which Init makes and Shutdown deletes.
 */
#include "world/climate_manager.h"

#include "core/memory/memory.h"

namespace {
ClimateManager* g_climateManager = nullptr;
}  // namespace

void ClimateManager::Init() {
  if (g_climateManager == nullptr) g_climateManager = new ClimateManager;
}

void ClimateManager::Shutdown() {
  delete g_climateManager;
  g_climateManager = nullptr;
}

ClimateManager* ClimateManager::Get() { return g_climateManager; }

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor.
void* ClimateManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Terrain); }

void ClimateManager::operator delete(void* block) noexcept { MemDelete(block); }
