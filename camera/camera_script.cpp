#include "camera/camera_manager.h"

// Stub bodies: the script camera and viewer stacks come with their own
// change.
void CameraManager::CreateScriptCamera() {}
void CameraManager::DestroyScriptCamera() {}
void CameraManager::DestroyViewerStacks() {}
void CameraManager::SnapViewerCamera(Entity*) {}
void CameraManager::SetSettings(s32) {}
s32 CameraManager::GetSettings() const { return -16; }
Entity* CameraManager::GetRenderCamera() const { return nullptr; }
