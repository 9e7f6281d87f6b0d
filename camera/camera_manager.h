// CameraManager: the global owner of the game's cameras.
//
// No camera exists yet: the manager keeps the client size the application
// hands it and answers no main camera, so the application renders from its
// debug camera.
//
// Lifetime: one global manager (memory tag App), made by
// CreateCameraManager during start-up and freed by DestroyCameraManager at
// shutdown; CameraManager::Get() is null outside.
// Threads: main thread. Failures: creating a second manager gives null.
#pragma once

#include <cstddef>

#include "core/types.h"

class Entity;

class CameraManager {
public:
  static CameraManager* Get();

  // The entity the game's view comes from; null while there is none.
  Entity* GetMainCamera() const { return nullptr; }
  void SetClientSize(s32 width, s32 height) {
    m_clientWidth = width;
    m_clientHeight = height;
  }
  s32 GetClientWidth() const { return m_clientWidth; }
  s32 GetClientHeight() const { return m_clientHeight; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  s32 m_clientWidth = 0;
  s32 m_clientHeight = 0;
};

CameraManager* CreateCameraManager();
void DestroyCameraManager();
