#include "camera/camera_manager.h"

void CameraManager::CreateScriptCamera() {
  m_scriptCamera = true;
  ++m_scriptCameraCount;
}

void CameraManager::DestroyScriptCamera() { m_scriptCamera = false; }

void CameraManager::DestroyViewerStacks() {
  m_viewerCameras.SetCount(0);
  ++m_viewerStackDestroyCount;
}

void CameraManager::SnapViewerCamera(Entity* viewer) {
  if (viewer != nullptr) ++m_snapCount;
}

void CameraManager::SetSettings(s32 handle) { m_settings = handle; }

s32 CameraManager::GetSettings() const { return m_settings; }

Entity* CameraManager::GetRenderCamera() const { return m_renderCamera; }
