#include "camera/camera_manager.h"

#include "core/memory/memory.h"

namespace {
CameraManager* g_cameraManager = nullptr;
}  // namespace

CameraManager* CameraManager::Get() { return g_cameraManager; }

void* CameraManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_App); }

void CameraManager::operator delete(void* block) noexcept { MemDelete(block); }

Entity* CameraManager::GetViewerCamera(const CameraManager* manager, const Entity* viewer) {
  if (manager == nullptr || viewer == nullptr) return nullptr;
  for (const ViewerCamera& entry : manager->m_viewerCameras)
    if (entry.viewer == viewer) return entry.camera;
  return nullptr;
}

void CameraManager::SetViewerCamera(Entity* viewer, Entity* camera) {
  for (u32 i = 0; i < m_viewerCameras.Count(); ++i) {
    if (m_viewerCameras[i].viewer != viewer) continue;
    if (camera != nullptr)
      m_viewerCameras[i].camera = camera;
    else
      m_viewerCameras.RemoveAtSwap(i);
    return;
  }
  if (viewer != nullptr && camera != nullptr) m_viewerCameras.PushBack({viewer, camera});
}

CameraManager* CreateCameraManager() {
  if (g_cameraManager != nullptr) return nullptr;
  g_cameraManager = new CameraManager;
  return g_cameraManager;
}

void DestroyCameraManager() {
  delete g_cameraManager;
  g_cameraManager = nullptr;
}
