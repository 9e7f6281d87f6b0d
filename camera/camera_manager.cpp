#include "camera/camera_manager.h"

#include "core/memory/memory.h"

namespace {
CameraManager* g_cameraManager = nullptr;
}  // namespace

CameraManager* CameraManager::Get() { return g_cameraManager; }

void* CameraManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_App); }

void CameraManager::operator delete(void* block) noexcept { MemDelete(block); }

CameraManager* CreateCameraManager() {
  if (g_cameraManager != nullptr) return nullptr;
  g_cameraManager = new CameraManager;
  return g_cameraManager;
}

void DestroyCameraManager() {
  delete g_cameraManager;
  g_cameraManager = nullptr;
}
