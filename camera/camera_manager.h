// CameraManager: the global owner of the game's cameras.
//
// No camera exists yet: the manager keeps the client size the application
// hands it and answers no main camera, so the application renders from its
// debug camera. A viewer's camera is whatever entity was set for it
// (SetViewerCamera); whoever sets one clears it before either entity goes.
//
// The script camera, the viewer stacks and the render camera are recorded
// only: CreateScriptCamera / DestroyScriptCamera set and clear the script
// camera's flag, DestroyViewerStacks forgets every viewer's camera, and
// SnapViewerCamera counts the snaps. The render camera is whatever entity
// was set with SetRenderCamera (null: none); whoever sets it clears it
// before the entity goes.
//
// Lifetime: one global manager (memory tag App), made by
// CreateCameraManager during start-up and freed by DestroyCameraManager at
// shutdown; CameraManager::Get() is null outside.
// Threads: main thread. Failures: creating a second manager gives null.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"

class Entity;

class CameraManager {
public:
  static CameraManager* Get();

  // The entity the game's view comes from; null while there is none.
  Entity* GetMainCamera() const { return nullptr; }
  // The camera entity of a viewer; null without a manager or a camera.
  static Entity* GetViewerCamera(const CameraManager* manager, const Entity* viewer);
  // Gives the viewer its camera entity (null: none).
  void SetViewerCamera(Entity* viewer, Entity* camera);
  void SetClientSize(s32 width, s32 height) {
    m_clientWidth = width;
    m_clientHeight = height;
  }
  s32 GetClientWidth() const { return m_clientWidth; }

  // The camera scripts drive; made when a level loads or restarts.
  void CreateScriptCamera();
  void DestroyScriptCamera();
  // Destroys every camera of the viewer stacks.
  void DestroyViewerStacks();
  // The camera of the viewer's stack jumps to its target.
  void SnapViewerCamera(Entity* viewer);
  // The camera-settings resource of the level (a handle; -16 for none).
  void SetSettings(s32 handle);
  s32 GetSettings() const;
  // The camera the scene is rendered from; null without one.
  Entity* GetRenderCamera() const;
  void SetRenderCamera(Entity* camera) { m_renderCamera = camera; }
  bool HasScriptCamera() const { return m_scriptCamera; }
  u32 GetScriptCameraCount() const { return m_scriptCameraCount; }
  u32 GetViewerStackDestroyCount() const { return m_viewerStackDestroyCount; }
  u32 GetSnapCount() const { return m_snapCount; }
  s32 GetClientHeight() const { return m_clientHeight; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  struct ViewerCamera {
    Entity* viewer;
    Entity* camera;
  };

  Array<ViewerCamera> m_viewerCameras{kMEMTAG_App};
  s32 m_clientWidth = 0;
  s32 m_clientHeight = 0;
  Entity* m_renderCamera = nullptr;
  s32 m_settings = -16;
  bool m_scriptCamera = false;
  u32 m_scriptCameraCount = 0;
  u32 m_viewerStackDestroyCount = 0;
  u32 m_snapCount = 0;
};

CameraManager* CreateCameraManager();
void DestroyCameraManager();
